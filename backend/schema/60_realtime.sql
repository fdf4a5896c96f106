-- Private realtime topics: an account may join and send on its own topics only.
--   "library-sync:<user id>"                the account's library changed
--   "vault-sync:<user id>:<vault id>"       a Vault of the account has a new snapshot

\set ON_ERROR_STOP on

create policy "sync topics: the owner listens" on realtime.messages
  for select to authenticated
  using (extension = 'broadcast'
         and ((select realtime.topic()) = 'library-sync:' || (select auth.uid())::text
              or (select realtime.topic()) ~ ('^vault-sync:' || (select auth.uid())::text || ':[a-f0-9]{32}$')));

create policy "sync topics: the owner sends" on realtime.messages
  for insert to authenticated
  with check (extension = 'broadcast'
              and ((select realtime.topic()) = 'library-sync:' || (select auth.uid())::text
                   or (select realtime.topic()) ~ ('^vault-sync:' || (select auth.uid())::text || ':[a-f0-9]{32}$')));
