// The hosted service's official JavaScript client against the local stand-in: every
// flow the application relies on, as that client speaks it. Run by run.sh, which
// finds the client (installed into the build folder by scripts/setup.sh) and the
// backend (scripts/backend.sh).

import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import { describe, test, before, after } from 'node:test';

const require = createRequire(`${process.env.QUORVEL_OFFICIAL_CLIENT}/package.json`);
const { createClient } = require('@supabase/supabase-js');
// Node.js before 22 has no WebSocket of its own; the client documents passing one.
const WebSocketTransport = require('ws');

const url = process.env.QUORVEL_BACKEND_URL;
const key = process.env.QUORVEL_BACKEND_KEY;
const outbox = process.env.QUORVEL_BACKEND_OUTBOX;
const password = 'Correct-horse-1';
const clients = [];

function newClient(accessToken) {
  const options = {
    auth: { persistSession: false, autoRefreshToken: false, detectSessionInUrl: false },
    realtime: { transport: WebSocketTransport },
  };
  if (accessToken) options.global = { headers: { Authorization: `Bearer ${accessToken}` } };
  const client = createClient(url, key, options);
  clients.push(client);
  return client;
}

const uniqueEmail = (who) => `${who}-${randomBytes(8).toString('hex')}@example.test`;
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');
const hex = (bytes) => randomBytes(bytes).toString('hex');

// The newest code of `type` the stand-in "e-mailed" to `email`.
function lastCode(email, type) {
  const mails = fs.readFileSync(outbox, 'utf8').split('\n').filter((line) => line.trim())
    .map((line) => JSON.parse(line)).filter((mail) => mail.to === email && mail.type === type);
  return mails.length ? mails.at(-1).code : undefined;
}
const mailCount = (email, type) => fs.readFileSync(outbox, 'utf8').split('\n').filter((line) => line.trim())
  .map((line) => JSON.parse(line)).filter((mail) => mail.to === email && mail.type === type).length;

async function confirmedAccount(who) {
  const client = newClient();
  const email = uniqueEmail(who);
  const { data: created, error: signUpError } = await client.auth.signUp({ email, password });
  assert.equal(signUpError, null);
  assert.equal(created.session, null, 'no session before the address is confirmed');
  const { data, error } = await client.auth.verifyOtp({ email, token: lastCode(email, 'signup'), type: 'email' });
  assert.equal(error, null);
  assert.ok(data.session);
  return { client, email, id: data.user.id, session: data.session };
}

function waitFor(predicate, what, ms = 5000) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const poll = () => {
      if (predicate()) return resolve();
      if (Date.now() - started > ms) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(poll, 20);
    };
    poll();
  });
}

function subscribed(channel) {
  return new Promise((resolve) => {
    channel.subscribe((status, error) => {
      if (status !== 'SUBSCRIBED' && status !== 'CHANNEL_ERROR' && status !== 'TIMED_OUT') return;
      resolve({ status, error });
    });
  });
}

after(async () => {
  for (const client of clients) await client.removeAllChannels();
});

describe('accounts', () => {
  test('sign-up, confirmation by the e-mailed code, sign-in, refresh and sign-out', async () => {
    const client = newClient();
    const email = uniqueEmail('signup');
    const { data: created, error } = await client.auth.signUp({ email, password, options: { data: { display_name: 'Ana' } } });
    assert.equal(error, null);
    assert.equal(created.user.email, email);
    assert.equal(created.session, null);

    const early = await client.auth.signInWithPassword({ email, password });
    assert.equal(early.error?.code, 'email_not_confirmed');

    const verified = await client.auth.verifyOtp({ email, token: lastCode(email, 'signup'), type: 'email' });
    assert.equal(verified.error, null);
    assert.equal(verified.data.user.user_metadata.display_name, 'Ana');
    await client.auth.signOut();

    const signedIn = await client.auth.signInWithPassword({ email, password });
    assert.equal(signedIn.error, null);
    const first = signedIn.data.session;
    assert.equal((await client.auth.getUser()).data.user.id, verified.data.user.id);

    const refreshed = await client.auth.refreshSession();
    assert.equal(refreshed.error, null);
    assert.notEqual(refreshed.data.session.refresh_token, first.refresh_token);
    // A refresh token is good once.
    const reused = await newClient().auth.refreshSession({ refresh_token: first.refresh_token });
    assert.equal(reused.error?.code, 'refresh_token_already_used');

    // That reuse ended the session: sign in again, then sign out.
    const again = await client.auth.signInWithPassword({ email, password });
    assert.equal(again.error, null);
    const token = again.data.session.access_token;
    assert.equal((await client.auth.signOut()).error, null);
    const stale = await newClient(token).from('library_folders').select('id');
    assert.equal(stale.status, 401);
  });

  test('recovery by the e-mailed code sets a new password; a password session needs the current one', async () => {
    const owner = await confirmedAccount('recover');
    // Asked for twice, and for an address with no account: the same answer, one mail.
    const stranger = newClient();
    for (const email of [owner.email, owner.email, uniqueEmail('nobody')]) {
      const { error } = await stranger.auth.resetPasswordForEmail(email);
      assert.equal(error, null);
    }
    assert.equal(mailCount(owner.email, 'recovery'), 1);

    const recovered = await stranger.auth.verifyOtp({ email: owner.email, token: lastCode(owner.email, 'recovery'), type: 'recovery' });
    assert.equal(recovered.error, null);
    const changed = await stranger.auth.updateUser({ password: 'Recovered-pass-4' });
    assert.equal(changed.error, null);
    assert.equal(changed.data.user.id, owner.id);

    // Setting the password ended the owner's other session.
    const old = await owner.client.auth.getUser(owner.session.access_token);
    assert.ok(old.error);
    assert.equal(old.data.user, null);
    assert.equal((await newClient(owner.session.access_token).from('library_folders').select('id')).status, 401);

    const laptop = newClient();
    assert.equal((await laptop.auth.signInWithPassword({ email: owner.email, password })).error?.code, 'invalid_credentials');
    assert.equal((await laptop.auth.signInWithPassword({ email: owner.email, password: 'Recovered-pass-4' })).error, null);
    const unconfirmed = await laptop.auth.updateUser({ password: 'Stolen-pass-5' });
    assert.equal(unconfirmed.error?.code, 'reauthentication_needed');
    const confirmed = await laptop.auth.updateUser({ password: 'Changed-pass-6', current_password: 'Recovered-pass-4' });
    assert.equal(confirmed.error, null);
  });
});

describe('tables', () => {
  let alice;
  let bob;
  const folders = [hex(16), hex(16), hex(16)];

  before(async () => {
    alice = await confirmedAccount('alice');
    bob = await confirmedAccount('bob');
    const rows = folders.map((id, index) => ({ owner_id: alice.id, id, name: `Folder ${index}` }));
    const { error, status } = await alice.client.from('library_folders').insert(rows);
    assert.equal(error, null);
    assert.equal(status, 201);
  });

  test('filters, order, ranges, a single object and an exact count', async () => {
    const ordered = await alice.client.from('library_folders').select('id,name').order('name', { ascending: false });
    assert.deepEqual(ordered.data.map((row) => row.name), ['Folder 2', 'Folder 1', 'Folder 0']);
    const filtered = await alice.client.from('library_folders').select('name').neq('name', 'Folder 1').order('name').range(1, 1);
    assert.deepEqual(filtered.data, [{ name: 'Folder 2' }]);

    const single = await alice.client.from('library_folders').select('id,name').eq('id', folders[0]).single();
    assert.equal(single.error, null);
    assert.deepEqual(single.data, { id: folders[0], name: 'Folder 0' });
    const many = await alice.client.from('library_folders').select('id').single();
    assert.equal(many.error?.code, 'PGRST116');
    assert.equal(many.status, 406);
    const none = await alice.client.from('library_folders').select('id').eq('id', hex(16)).maybeSingle();
    assert.equal(none.error, null);
    assert.equal(none.data, null);

    const counted = await alice.client.from('library_folders').select('*', { count: 'exact', head: true });
    assert.equal(counted.error, null);
    assert.equal(counted.count, 3);
    assert.equal(counted.data, null);
    const part = await alice.client.from('library_folders').select('id', { count: 'exact' }).gte('name', 'Folder 1');
    assert.equal(part.count, 2);
    assert.equal(part.data.length, 2);
  });

  test('compare-and-set: a change against a stale revision changes nothing', async () => {
    const id = folders[1];
    const current = await alice.client.from('library_folders').select('revision').eq('id', id).single();
    const revision = current.data.revision;
    const won = await alice.client.from('library_folders').update({ name: 'Renamed' })
      .eq('id', id).eq('revision', revision).select('name,revision').single();
    assert.equal(won.error, null);
    assert.equal(won.data.name, 'Renamed');
    assert.ok(won.data.revision > revision);
    const lost = await alice.client.from('library_folders').update({ name: 'Late' })
      .eq('id', id).eq('revision', revision).select('name');
    assert.equal(lost.error, null);
    assert.deepEqual(lost.data, []);
    // As a single object the lost race is a refusal, and nothing was written.
    const lostSingle = await alice.client.from('library_folders').update({ name: 'Late' })
      .eq('id', id).eq('revision', revision).select('name').single();
    assert.equal(lostSingle.error?.code, 'PGRST116');
    const after = await alice.client.from('library_folders').select('name').eq('id', id).single();
    assert.equal(after.data.name, 'Renamed');
  });

  test('one account neither reads, counts nor changes the other\'s rows', async () => {
    const seen = await bob.client.from('library_folders').select('id').eq('owner_id', alice.id);
    assert.deepEqual(seen.data, []);
    const counted = await bob.client.from('library_folders').select('*', { count: 'exact', head: true });
    assert.equal(counted.count, 0);
    const changed = await bob.client.from('library_folders').update({ name: 'Taken' }).eq('id', folders[0]).select('id');
    assert.deepEqual(changed.data, []);
    const planted = await bob.client.from('library_folders').insert({ owner_id: alice.id, id: hex(16), name: 'Planted' });
    assert.equal(planted.error?.code, '42501');
    const single = await bob.client.from('library_folders').select('id').eq('id', folders[0]).single();
    assert.equal(single.error?.code, 'PGRST116');
  });
});

describe('storage', () => {
  let alice;
  let bob;
  const bucket = 'pdf-quorvel-library';

  before(async () => {
    alice = await confirmedAccount('files');
    bob = await confirmedAccount('other');
  });

  test('uploads as raw bytes and as a form, then download and list', async () => {
    const raw = Buffer.from(`%PDF-1.4 raw ${hex(8)}`);
    const form = Buffer.from(`%PDF-1.4 form ${hex(8)}`);
    const rawPath = `${alice.id}/${sha256(raw)}.pdf`;
    const formPath = `${alice.id}/${sha256(form)}.pdf`;
    const uploaded = await alice.client.storage.from(bucket).upload(rawPath, raw, { contentType: 'application/pdf' });
    assert.equal(uploaded.error, null);
    assert.equal(uploaded.data.path, rawPath);
    const asForm = await alice.client.storage.from(bucket).upload(formPath, new Blob([form], { type: 'application/pdf' }));
    assert.equal(asForm.error, null);

    for (const [path, bytes] of [[rawPath, raw], [formPath, form]]) {
      const downloaded = await alice.client.storage.from(bucket).download(path);
      assert.equal(downloaded.error, null);
      assert.deepEqual(Buffer.from(await downloaded.data.arrayBuffer()), bytes);
    }
    const listed = await alice.client.storage.from(bucket).list(alice.id);
    assert.equal(listed.error, null);
    assert.deepEqual(listed.data.map((entry) => entry.name).sort(), [`${sha256(raw)}.pdf`, `${sha256(form)}.pdf`].sort());

    // Written once: the same name again is a conflict, and another type is refused.
    const again = await alice.client.storage.from(bucket).upload(rawPath, raw, { contentType: 'application/pdf' });
    assert.equal(again.error?.statusCode, '409');
    const text = Buffer.from('plain');
    const wrongType = await alice.client.storage.from(bucket).upload(`${alice.id}/${sha256(text)}.pdf`, text, { contentType: 'text/plain' });
    assert.equal(wrongType.error?.statusCode, '415');

    // The other account neither reads, lists nor writes into this folder.
    assert.ok((await bob.client.storage.from(bucket).download(rawPath)).error);
    assert.deepEqual((await bob.client.storage.from(bucket).list(alice.id)).data, []);
    const planted = await bob.client.storage.from(bucket).upload(`${alice.id}/${sha256(text)}.pdf`, text, { contentType: 'application/pdf' });
    assert.equal(planted.error?.statusCode, '403');
  });
});

describe('realtime', () => {
  test('a private channel carries a broadcast between two clients of one account, and nobody else joins it', async () => {
    const alice = await confirmedAccount('broadcast');
    const topic = `library-sync:${alice.id}`;
    const laptop = newClient();
    assert.equal((await laptop.auth.signInWithPassword({ email: alice.email, password })).error, null);

    const heard = [];
    const listening = laptop.channel(topic, { config: { private: true } })
      .on('broadcast', { event: 'library_changed' }, (message) => heard.push(message.payload));
    assert.equal((await subscribed(listening)).status, 'SUBSCRIBED');
    const speaking = alice.client.channel(topic, { config: { private: true, broadcast: { ack: true } } });
    assert.equal((await subscribed(speaking)).status, 'SUBSCRIBED');
    assert.equal(await speaking.send({ type: 'broadcast', event: 'library_changed', payload: { revision: 7 } }), 'ok');
    await waitFor(() => heard.length === 1, 'the broadcast');
    assert.deepEqual(heard, [{ revision: 7 }]);

    const bob = await confirmedAccount('eavesdropper');
    const intruding = bob.client.channel(topic, { config: { private: true } });
    assert.equal((await subscribed(intruding)).status, 'CHANNEL_ERROR');
    await bob.client.removeChannel(intruding);
    // Only private channels are offered, even to the topic's owner: every topic is
    // someone's.
    const own = newClient();
    assert.equal((await own.auth.signInWithPassword({ email: alice.email, password })).error, null);
    const open = own.channel(topic);
    assert.equal((await subscribed(open)).status, 'CHANNEL_ERROR');
    await own.removeChannel(open);
  });
});
