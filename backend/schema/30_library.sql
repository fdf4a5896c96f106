-- The cloud library: folders, content-addressed documents and independent copies of
-- each account. A row is identified by (owner_id, id); a deletion is a tombstone
-- (`deleted_at`), never a removed row, so that every device learns of it.
--
-- Clients write only the columns listed in the grants below; `revision`,
-- `created_at` and `updated_at` belong to the database.

\set ON_ERROR_STOP on

create table public.library_folders (
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  id text not null check (id ~ '^[a-f0-9]{32}$'),
  parent_id text check (parent_id ~ '^[a-f0-9]{32}$'),
  name text not null check (char_length(name) between 1 and 255),
  revision bigint not null default 1 check (revision >= 1),
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (owner_id, id),
  -- A parent is published before its children; a missing one is "23503".
  foreign key (owner_id, parent_id) references public.library_folders (owner_id, id)
);

create table public.library_documents (
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  -- The SHA-256 of the file, in lower-case hex.
  id text not null check (id ~ '^[a-f0-9]{64}$'),
  folder_id text check (folder_id ~ '^[a-f0-9]{32}$'),
  name text not null check (char_length(name) between 5 and 255 and lower(name) like '%.pdf'),
  size_bytes bigint not null check (size_bytes between 1 and 52428800),
  imported_at timestamptz not null,
  last_opened_at timestamptz,
  is_favorite boolean not null default false,
  revision bigint not null default 1 check (revision >= 1),
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (owner_id, id),
  foreign key (owner_id, folder_id) references public.library_folders (owner_id, id)
);

-- Independent copies: a random id of the document-id form, and the content's hash.
create table public.library_document_copies (
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  id text not null check (id ~ '^[a-f0-9]{64}$'),
  content_hash text not null check (content_hash ~ '^[a-f0-9]{64}$' and content_hash <> id),
  folder_id text check (folder_id ~ '^[a-f0-9]{32}$'),
  name text not null check (char_length(name) between 5 and 255 and lower(name) like '%.pdf'),
  size_bytes bigint not null check (size_bytes between 1 and 52428800),
  imported_at timestamptz not null,
  last_opened_at timestamptz,
  is_favorite boolean not null default false,
  revision bigint not null default 1 check (revision >= 1),
  deleted_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  primary key (owner_id, id),
  foreign key (owner_id, folder_id) references public.library_folders (owner_id, id)
);

create index library_documents_folder on public.library_documents (owner_id, folder_id)
  where deleted_at is null;
create index library_document_copies_folder on public.library_document_copies (owner_id, folder_id)
  where deleted_at is null;
create index library_folders_parent on public.library_folders (owner_id, parent_id)
  where deleted_at is null;

create trigger library_folders_revision before insert or update on public.library_folders
  for each row execute function public.keep_row_revision('owner_id', 'id');
create trigger library_documents_revision before insert or update on public.library_documents
  for each row execute function public.keep_row_revision('owner_id', 'id', 'size_bytes');
create trigger library_document_copies_revision before insert or update on public.library_document_copies
  for each row execute function public.keep_row_revision('owner_id', 'id', 'content_hash', 'size_bytes');

alter table public.library_folders enable row level security;
alter table public.library_documents enable row level security;
alter table public.library_document_copies enable row level security;

create policy "library folders: the owner reads" on public.library_folders
  for select to authenticated using (owner_id = (select auth.uid()));
create policy "library folders: the owner creates" on public.library_folders
  for insert to authenticated with check (owner_id = (select auth.uid()));
create policy "library folders: the owner changes" on public.library_folders
  for update to authenticated using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));

create policy "library documents: the owner reads" on public.library_documents
  for select to authenticated using (owner_id = (select auth.uid()));
create policy "library documents: the owner creates" on public.library_documents
  for insert to authenticated with check (owner_id = (select auth.uid()));
create policy "library documents: the owner changes" on public.library_documents
  for update to authenticated using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));

create policy "library copies: the owner reads" on public.library_document_copies
  for select to authenticated using (owner_id = (select auth.uid()));
create policy "library copies: the owner creates" on public.library_document_copies
  for insert to authenticated with check (owner_id = (select auth.uid()));
create policy "library copies: the owner changes" on public.library_document_copies
  for update to authenticated using (owner_id = (select auth.uid())) with check (owner_id = (select auth.uid()));

revoke all on public.library_folders, public.library_documents, public.library_document_copies
  from anon, authenticated;
grant select on public.library_folders, public.library_documents, public.library_document_copies
  to authenticated;
grant insert (owner_id, id, parent_id, name) on public.library_folders to authenticated;
grant update (parent_id, name, deleted_at) on public.library_folders to authenticated;
grant insert (owner_id, id, folder_id, name, size_bytes, imported_at, last_opened_at, is_favorite)
  on public.library_documents to authenticated;
grant update (folder_id, name, is_favorite, deleted_at) on public.library_documents to authenticated;
grant insert (owner_id, id, content_hash, folder_id, name, size_bytes, imported_at, last_opened_at, is_favorite)
  on public.library_document_copies to authenticated;
grant update (folder_id, name, is_favorite, deleted_at) on public.library_document_copies to authenticated;
