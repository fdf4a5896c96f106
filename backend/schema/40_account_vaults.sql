-- Each account's one Vault and the sealed envelopes from which its devices recover
-- the Vault's PIN record.
--
-- Clients may read their row (without the rotation secret's hash) and create it
-- once; the envelope list changes only through the two procedures below, which
-- check the expected version and the rotation secret and raise the version by one.

\set ON_ERROR_STOP on

-- 1 to 3 envelopes, each a JSON object of at most 8192 characters.
create function public.account_vault_envelopes_valid(envelopes jsonb) returns boolean
language sql immutable
set search_path = ''
as $$
  select jsonb_typeof(envelopes) = 'array'
     and jsonb_array_length(envelopes) between 1 and 3
     and not exists (
       select 1 from jsonb_array_elements(envelopes) as envelope
        where jsonb_typeof(envelope) <> 'object' or char_length(envelope::text) > 8192)
$$;

create table public.account_vaults (
  owner_id uuid primary key default auth.uid() references auth.users (id) on delete cascade,
  vault_id text not null check (vault_id ~ '^[a-f0-9]{32}$'),
  version bigint not null default 1 check (version >= 1),
  envelopes jsonb not null check (public.account_vault_envelopes_valid(envelopes)),
  rotation_secret_hash text not null check (rotation_secret_hash ~ '^[a-f0-9]{64}$'),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- A new row always starts at version 1.
create function public.account_vault_created() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  new.version := 1;
  new.created_at := now();
  new.updated_at := now();
  return new;
end
$$;
create trigger account_vaults_created before insert on public.account_vaults
  for each row execute function public.account_vault_created();

alter table public.account_vaults enable row level security;

create policy "account vaults: the owner reads" on public.account_vaults
  for select to authenticated using (owner_id = (select auth.uid()));
create policy "account vaults: the owner creates" on public.account_vaults
  for insert to authenticated with check (owner_id = (select auth.uid()));

revoke all on public.account_vaults from anon, authenticated;
grant select (owner_id, vault_id, version, envelopes, created_at, updated_at) on public.account_vaults
  to authenticated;
grant insert (owner_id, vault_id, envelopes, rotation_secret_hash) on public.account_vaults to authenticated;

-- Replaces the calling account's envelope list when the row still names the Vault,
-- still has the expected version, and the rotation secret hashes to the stored hash.
-- `additions_only` keeps the stored envelopes as the start of the new list.
create function public.account_vault_replace_envelopes(
  p_vault_id text, p_expected_version bigint, p_envelopes jsonb, p_rotation_secret text,
  additions_only boolean)
returns void
language plpgsql
security definer
set search_path = ''
as $$
declare
  caller uuid := auth.uid();
  stored public.account_vaults;
begin
  if caller is null then
    raise exception 'Sign in first.' using errcode = '42501';
  end if;
  if p_rotation_secret is null or p_rotation_secret !~ '^[a-f0-9]{64}$' then
    raise exception 'Invalid rotation secret.' using errcode = 'P0001';
  end if;
  if p_envelopes is null or not public.account_vault_envelopes_valid(p_envelopes) then
    raise exception 'Invalid envelope list.' using errcode = 'P0001';
  end if;
  select * into stored from public.account_vaults where owner_id = caller for update;
  if not found then
    raise exception 'The account has no Vault.' using errcode = 'P0001';
  end if;
  if stored.vault_id is distinct from p_vault_id then
    raise exception 'The account holds another Vault.' using errcode = 'P0001';
  end if;
  if stored.version is distinct from p_expected_version then
    raise exception 'The envelope list changed meanwhile.' using errcode = 'P0001';
  end if;
  if stored.rotation_secret_hash <> encode(sha256(decode(p_rotation_secret, 'hex')), 'hex') then
    raise exception 'Wrong rotation secret.' using errcode = 'P0001';
  end if;
  if additions_only and (
       jsonb_array_length(p_envelopes) <= jsonb_array_length(stored.envelopes)
       or exists (
         select 1 from jsonb_array_elements(stored.envelopes) with ordinality as kept (envelope, position)
          where p_envelopes -> (kept.position::integer - 1) is distinct from kept.envelope)) then
    raise exception 'Only new envelopes may be added.' using errcode = 'P0001';
  end if;
  update public.account_vaults
     set envelopes = p_envelopes, version = stored.version + 1, updated_at = now()
   where owner_id = caller;
end
$$;
revoke all on function public.account_vault_replace_envelopes(text, bigint, jsonb, text, boolean) from public;

-- Adds envelopes (a password recovery or change keeps the Vault reachable).
create function public.rotate_account_vault_envelopes(
  p_vault_id text, p_expected_version bigint, p_envelopes jsonb, p_rotation_secret text)
returns void
language sql
security definer
set search_path = ''
as $$
  select public.account_vault_replace_envelopes(p_vault_id, p_expected_version, p_envelopes, p_rotation_secret, true)
$$;

-- Replaces every envelope (a PIN change writes a whole new list).
create function public.replace_account_vault_pin_envelopes(
  p_vault_id text, p_expected_version bigint, p_envelopes jsonb, p_rotation_secret text)
returns void
language sql
security definer
set search_path = ''
as $$
  select public.account_vault_replace_envelopes(p_vault_id, p_expected_version, p_envelopes, p_rotation_secret, false)
$$;

-- Tells clients that this backend offers the PIN change.
create function public.account_vault_pin_change_available() returns boolean
language sql stable
set search_path = ''
as $$ select true $$;

revoke all on function public.rotate_account_vault_envelopes(text, bigint, jsonb, text) from public;
revoke all on function public.replace_account_vault_pin_envelopes(text, bigint, jsonb, text) from public;
revoke all on function public.account_vault_pin_change_available() from public;
grant execute on function public.rotate_account_vault_envelopes(text, bigint, jsonb, text) to authenticated;
grant execute on function public.replace_account_vault_pin_envelopes(text, bigint, jsonb, text) to authenticated;
grant execute on function public.account_vault_pin_change_available() to authenticated;
