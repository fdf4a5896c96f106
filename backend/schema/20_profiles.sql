-- One profile row per account: its display name and the path of its photo.

\set ON_ERROR_STOP on

create table public.profiles (
  id uuid primary key default auth.uid() references auth.users (id) on delete cascade,
  display_name text check (char_length(display_name) <= 80),
  -- Only the account's own photo object: "<id>/avatar.<extension>".
  avatar_path text check (avatar_path ~ ('^' || id::text || '/avatar\.[a-z0-9]{1,10}$')),
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);

create trigger profiles_updated_at before insert or update on public.profiles
  for each row execute function public.keep_updated_at();

alter table public.profiles enable row level security;

create policy "profiles: the owner reads" on public.profiles
  for select to authenticated using (id = (select auth.uid()));
create policy "profiles: the owner creates" on public.profiles
  for insert to authenticated with check (id = (select auth.uid()));
create policy "profiles: the owner changes" on public.profiles
  for update to authenticated using (id = (select auth.uid())) with check (id = (select auth.uid()));

revoke all on public.profiles from anon, authenticated;
grant select (id, display_name, avatar_path, created_at, updated_at) on public.profiles to authenticated;
grant insert (id, display_name, avatar_path) on public.profiles to authenticated;
grant update (display_name, avatar_path) on public.profiles to authenticated;
