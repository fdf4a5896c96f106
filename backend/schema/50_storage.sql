-- Storage buckets and who may touch which object: each account only its own folder,
-- the first segment of an object's name being the account's user id.

\set ON_ERROR_STOP on

insert into storage.buckets (id, name, public, file_size_limit, allowed_mime_types) values
  ('pdf-quorvel-library', 'pdf-quorvel-library', false, 52428800, array['application/pdf']),
  ('pdf-quorvel-avatars', 'pdf-quorvel-avatars', false, 2097152, array['image/jpeg']),
  ('pdf-quorvel-vault', 'pdf-quorvel-vault', false, 50331648, array['application/octet-stream'])
on conflict (id) do nothing;

-- Library files: "<owner>/<document id>.pdf", written once, never replaced.
create policy "library files: the owner reads" on storage.objects
  for select to authenticated
  using (bucket_id = 'pdf-quorvel-library' and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy "library files: the owner creates" on storage.objects
  for insert to authenticated
  with check (owner = (select auth.uid())
              and bucket_id = 'pdf-quorvel-library'
              and name ~ ('^' || (select auth.uid())::text || '/[a-f0-9]{64}\.pdf$'));

-- Profile photos: "<owner>/avatar.<extension>", replaced by each new photo.
create policy "profile photos: the owner reads" on storage.objects
  for select to authenticated
  using (bucket_id = 'pdf-quorvel-avatars' and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy "profile photos: the owner creates" on storage.objects
  for insert to authenticated
  with check (owner = (select auth.uid())
              and bucket_id = 'pdf-quorvel-avatars'
              and name ~ ('^' || (select auth.uid())::text || '/avatar\.[a-z0-9]{1,10}$'));
create policy "profile photos: the owner replaces" on storage.objects
  for update to authenticated
  using (bucket_id = 'pdf-quorvel-avatars' and (storage.foldername(name))[1] = (select auth.uid())::text)
  with check (bucket_id = 'pdf-quorvel-avatars'
              and name ~ ('^' || (select auth.uid())::text || '/avatar\.[a-z0-9]{1,10}$'));

-- Vault snapshots: "<owner>/<vault id>/...", content-addressed, written once. Snapshot
-- descriptors are removed again when superseded, and sealed parts when the owner's
-- devices collect them as named by no snapshot; nothing else is ever removed.
create policy "vault objects: the owner reads" on storage.objects
  for select to authenticated
  using (bucket_id = 'pdf-quorvel-vault' and (storage.foldername(name))[1] = (select auth.uid())::text);
create policy "vault objects: the owner creates" on storage.objects
  for insert to authenticated
  with check (owner = (select auth.uid())
              and bucket_id = 'pdf-quorvel-vault'
              and (storage.foldername(name))[1] = (select auth.uid())::text
              and (storage.foldername(name))[2] ~ '^[a-f0-9]{32}$');
create policy "vault objects: the owner removes descriptors" on storage.objects
  for delete to authenticated
  using (bucket_id = 'pdf-quorvel-vault'
         and (storage.foldername(name))[1] = (select auth.uid())::text
         and name ~ ('^' || (select auth.uid())::text || '/[a-f0-9]{32}/snapshots-v2/[a-f0-9]{64}\.json$'));
create policy "vault objects: the owner removes collected parts" on storage.objects
  for delete to authenticated
  using (bucket_id = 'pdf-quorvel-vault'
         and (storage.foldername(name))[1] = (select auth.uid())::text
         and name ~ ('^' || (select auth.uid())::text || '/[a-f0-9]{32}/objects/[a-f0-9]{64}\.aead$'));

-- The storage's own clock, the one that stamps every stored object: a device that
-- collects a Vault's parts measures their age on it, never on its own clock, which
-- may be set wrong or jump.
create function public.vault_storage_time() returns timestamptz
language sql stable
set search_path = ''
as $$ select now() $$;
revoke all on function public.vault_storage_time() from public;
grant execute on function public.vault_storage_time() to authenticated;
