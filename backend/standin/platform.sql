-- The part of a hosted backend platform that the application's schema relies on,
-- built for the local stand-in: the request roles, the identities the sign-in
-- service keeps, object metadata for storage, and the message table whose row rules
-- decide who may join or send on a realtime topic.
--
-- Run once by the cluster's superuser on a new database, before backend/schema/.
-- The stand-in logs in as `authenticator`, which can only take on the request roles
-- (`anon`, `authenticated`) and the two service roles below; it owns nothing.

\set ON_ERROR_STOP on

-- Its password is set by whoever creates the cluster.
create role authenticator login noinherit;
create role anon nologin noinherit;
create role authenticated nologin noinherit;
-- Owns the application's tables, storage metadata and the realtime schema; the
-- schema files run under it.
create role quorvel_owner nologin;
-- Owns the sign-in service's tables; only the stand-in's sign-in code takes it on.
create role quorvel_auth nologin;
-- Owns the realtime message table, so that the stand-in can place a probe row that
-- a join's read check then looks for under the user's own rights.
create role quorvel_realtime nologin;
grant quorvel_realtime to quorvel_owner;
grant anon, authenticated, quorvel_auth, quorvel_realtime to authenticator;

grant create on schema public to quorvel_owner;
grant usage on schema public to anon, authenticated;
revoke create on schema public from public;

-- Identities ---------------------------------------------------------------------

create schema auth authorization quorvel_auth;
set role quorvel_auth;
grant usage on schema auth to anon, authenticated, quorvel_owner;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null unique check (email = lower(email) and char_length(email) between 3 and 320),
  encrypted_password text not null,
  email_confirmed_at timestamptz,
  raw_user_meta_data jsonb not null default '{}'::jsonb check (jsonb_typeof(raw_user_meta_data) = 'object'),
  raw_app_meta_data jsonb not null default '{}'::jsonb check (jsonb_typeof(raw_app_meta_data) = 'object'),
  is_anonymous boolean not null default false,
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
grant references (id) on auth.users to quorvel_owner;

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  created_at timestamptz not null default now(),
  refreshed_at timestamptz,
  -- How the session began: a password, an e-mailed confirmation code, or an
  -- e-mailed recovery code (which alone may set a password without the current one).
  signed_in_by text not null default 'password' check (signed_in_by in ('password', 'otp', 'recovery')),
  -- Set by a sign-out; the row stays so that the session's tokens are recognised
  -- as signed out rather than unknown.
  revoked_at timestamptz
);
create index on auth.sessions (user_id);

-- Refresh tokens are kept as SHA-256 digests; each refresh replaces the token.
create table auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions (id) on delete cascade,
  revoked boolean not null default false,
  created_at timestamptz not null default now()
);
create index on auth.refresh_tokens (session_id);

-- E-mailed one-time codes (8 digits) and link tokens, as digests; at most one live
-- token of each kind per user.
create table auth.one_time_tokens (
  user_id uuid not null references auth.users (id) on delete cascade,
  token_type text not null check (token_type in ('signup', 'recovery')),
  code_hash text not null,
  link_hash text not null unique,
  failed_attempts integer not null default 0,
  sent_at timestamptz not null default now(),
  expires_at timestamptz not null,
  primary key (user_id, token_type)
);

-- Sign-up links already used, as digests, for a while: a link opened again says the
-- address is confirmed instead of refusing the person who confirmed it.
create table auth.spent_links (
  link_hash text primary key,
  user_id uuid not null references auth.users (id) on delete cascade,
  spent_at timestamptz not null default now()
);

-- A PKCE flow started by sign-up or a reset request: the challenge, and the
-- authorization code a confirmed link hands out, to be exchanged with the verifier.
create table auth.flow_state (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users (id) on delete cascade,
  flow_type text not null check (flow_type in ('signup', 'recovery')),
  code_challenge text not null,
  auth_code_hash text unique,
  auth_code_issued_at timestamptz,
  created_at timestamptz not null default now()
);
create index on auth.flow_state (user_id);

-- What a request's signed token says, as the stand-in sets it for each transaction.
create function auth.jwt() returns jsonb
language sql stable
as $$ select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb $$;

create function auth.uid() returns uuid
language sql stable
as $$ select nullif(auth.jwt() ->> 'sub', '')::uuid $$;

create function auth.role() returns text
language sql stable
as $$ select nullif(auth.jwt() ->> 'role', '') $$;

grant execute on function auth.jwt(), auth.uid(), auth.role() to anon, authenticated, quorvel_owner;
reset role;

-- Storage metadata ---------------------------------------------------------------

create schema storage authorization quorvel_owner;
create schema realtime authorization quorvel_owner;
set role quorvel_owner;
grant usage on schema storage to anon, authenticated;

create table storage.buckets (
  id text primary key,
  name text not null unique,
  public boolean not null default false,
  file_size_limit bigint,
  allowed_mime_types text[],
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

-- One row per object; the bytes live in the stand-in's private folder, in a file
-- named by `version`, which changes whenever an upload replaces the object.
create table storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets (id),
  name text not null check (char_length(name) between 1 and 1024),
  owner uuid default auth.uid(),
  version uuid not null default gen_random_uuid(),
  metadata jsonb not null default '{}'::jsonb,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_accessed_at timestamptz,
  unique (bucket_id, name)
);
alter table storage.objects enable row level security;

-- The owner of an object is whoever inserted it, as the database knows the caller;
-- a request cannot name another account, and no update changes it.
create function storage.set_object_owner() returns trigger
language plpgsql
as $$
begin
  if tg_op = 'INSERT' then
    new.owner := auth.uid();
  else
    new.owner := old.owner;
  end if;
  return new;
end
$$;
create trigger objects_owner before insert or update on storage.objects
  for each row execute function storage.set_object_owner();
grant select on storage.buckets to authenticated;
grant select, insert, update, delete on storage.objects to authenticated;

-- The folders of an object's name, without the file name.
create function storage.foldername(name text) returns text[]
language sql immutable
as $$ select (string_to_array(name, '/'))[1:greatest(cardinality(string_to_array(name, '/')) - 1, 0)] $$;

create function storage.filename(name text) returns text
language sql immutable
as $$ select (string_to_array(name, '/'))[cardinality(string_to_array(name, '/'))] $$;

create function storage.extension(name text) returns text
language sql immutable
as $$ select case when storage.filename(name) like '%.%'
                  then reverse(split_part(reverse(storage.filename(name)), '.', 1)) else '' end $$;

grant execute on function storage.foldername(text), storage.filename(text), storage.extension(text)
  to anon, authenticated;

-- Realtime ------------------------------------------------------------------------

grant usage on schema realtime to anon, authenticated, quorvel_realtime;
grant create on schema realtime to quorvel_realtime;

-- Never holds a row outside a transaction: a join inserts a probe and rolls back,
-- a send inserts its message and rolls back; the row rules decide both.
set role quorvel_realtime;
create table realtime.messages (
  id bigint generated always as identity primary key,
  topic text not null,
  extension text not null check (extension in ('broadcast', 'presence')),
  event text,
  payload jsonb,
  private boolean not null default true,
  inserted_at timestamptz not null default now()
);
alter table realtime.messages enable row level security;
grant select, insert on realtime.messages to authenticated;
set role quorvel_owner;

-- The topic being joined or sent to, as the stand-in sets it for each check.
create function realtime.topic() returns text
language sql stable
as $$ select nullif(current_setting('realtime.topic', true), '') $$;
grant execute on function realtime.topic() to anon, authenticated;
reset role;
