// Songs and transcriptions through the real web view.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { appForFile } from './harness.mjs';

const app = appForFile();

test('songs are created, listed and versioned', async () => {
  assert.deepEqual(await app.call('get_songs'), { ok: true, value: [] });
  const created = await app.call('create_song', { input: { title: 'Untitled', code: '' } });
  assert.equal(created.ok, true);
  assert.deepEqual(Object.keys(created.value), ['id', 'title', 'code', 'created_at', 'updated_at']);
  const songs = await app.call('get_songs');
  assert.deepEqual(songs.value.map((s) => s.title), ['Untitled']);
  const history = await app.call('get_song_history', { songId: created.value.id });
  assert.equal(history.value.length, 1);
  assert.equal(history.value[0].explanation, 'Initial creation');
  assert.deepEqual(await app.call('get_song', { id: 99999 }), { ok: true, value: null });
});

test('transcriptions are stored and paged', async () => {
  for (let i = 0; i < 3; i++) {
    const r = await app.call('add_transcription', {
      transcription: { id: `00000000-0000-4000-8000-00000000000${i}`, text: `take ${i}`, created_at: 1700000000000 + i, is_favorite: i === 1 },
    });
    assert.equal(r.ok, true, JSON.stringify(r));
  }
  const page = await app.call('get_transcriptions', { limit: 2 });
  assert.equal(page.value.total, 3);
  assert.deepEqual(page.value.transcriptions.map((t) => t.text), ['take 2', 'take 1']);
  const favs = await app.call('get_transcriptions', { favorite: true });
  assert.deepEqual(favs.value.transcriptions.map((t) => t.text), ['take 1']);
  const bad = await app.call('get_transcriptions', { limit: 'ten' });
  assert.equal(bad.ok, false);
  assert.match(bad.error, /^invalid args `limit` for command `get_transcriptions`: /);
});
