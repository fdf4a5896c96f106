-- Shared pieces of the application's schema.
--
-- These files rely only on what the hosted platform provides: the roles `anon` and
-- `authenticated`, `auth.users` and `auth.uid()`, `storage.buckets`,
-- `storage.objects` with `storage.foldername()`, and `realtime.messages` with
-- `realtime.topic()`. They run in file-name order, as the owner of the schema.
--
-- Access rules live here, in row-level policies: every table is readable and
-- writable by its owner only, and the server code in front of the database adds no
-- rule of its own.

\set ON_ERROR_STOP on

-- Revision and time stamps of a synchronised row, kept by the database: a new row
-- starts at revision 1, every update raises it by one and moves `updated_at`, and
-- whatever a client sends for these columns is ignored. The columns named as the
-- trigger's arguments identify the row and may never change.
create function public.keep_row_revision() returns trigger
language plpgsql
set search_path = ''
as $$
declare
  column_name text;
begin
  if tg_op = 'INSERT' then
    new.revision := 1;
    new.created_at := now();
    new.updated_at := now();
    return new;
  end if;
  foreach column_name in array tg_argv loop
    if (to_jsonb(new) -> column_name) is distinct from (to_jsonb(old) -> column_name) then
      raise exception 'The column % cannot change.', column_name using errcode = 'P0001';
    end if;
  end loop;
  new.revision := old.revision + 1;
  new.created_at := old.created_at;
  new.updated_at := now();
  return new;
end
$$;

-- `updated_at` of a row that has no revision.
create function public.keep_updated_at() returns trigger
language plpgsql
set search_path = ''
as $$
begin
  if tg_op = 'INSERT' then
    new.created_at := now();
  else
    new.created_at := old.created_at;
  end if;
  new.updated_at := now();
  return new;
end
$$;
