// What leaves the application on the private sound server's speaker around a
// stop: a held tone falls silent within 200 ms of the stop, and the next
// play sounds at once. The speaker's monitor is recorded without a break
// across both presses, so the sound is read at the moments that matter.
// And what the page says when a song's sounds cannot be played.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { test } from 'node:test';
import { appForFile, sinkLevel, until } from './harness.mjs';
import { pageOf } from './page.mjs';

const RATE = 44100;
// A tone held by half-second notes, each starting as the last ends. Not one
// long note: on a busy machine the engine lets a note go whose time has passed
// before it could be scheduled, and a lost 16 s note would leave the test
// nothing to hear; a lost half-second note is followed by the next.
const HELD_TONE = 'note("c3*4").s("triangle")';

const app = appForFile({ composer: true });
const { $, $$, status, errorBox, addSong, songRow } = pageOf(app);

/**
 * Records the speaker's monitor until stopped. Times are read on the test's
 * clock from the arrival of the first samples, which is later than their
 * capture: a window placed on that clock lies no later than the sound it
 * reads, so a silence it finds is no later than measured.
 */
function recordSpeaker(t) {
  const proc = spawn('parec', ['-d', 'spk.monitor', '--raw', '--format=s16le', `--rate=${RATE}`, '--channels=1', '--latency-msec=20']);
  const chunks = [];
  let origin = null;
  proc.stdout.on('data', (chunk) => {
    if (origin === null) origin = Date.now() - (chunk.length / 2 / RATE) * 1000;
    chunks.push(chunk);
  });
  const exited = new Promise((r) => proc.once('exit', r));
  // A test that fails before stop() must not leave the recorder running: it
  // would keep this file, and the whole run, from ending.
  t.after(() => proc.kill());
  const recordedUntil = () => origin + (Buffer.concat(chunks).length / 2 / RATE) * 1000;
  const rmsOfLast = (ms) => {
    const bytes = Buffer.concat(chunks);
    const samples = new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 2));
    const from = Math.max(0, samples.length - Math.floor((ms / 1000) * RATE));
    let sum = 0;
    for (let i = from; i < samples.length; i++) sum += (samples[i] / 32768) ** 2;
    return Math.sqrt(sum / Math.max(1, samples.length - from));
  };
  return {
    started: () => until(() => origin !== null, 10000, 'the speaker recording'),
    /** Waits until the latest `ms` recorded are louder than `level`: something has sounded that long. */
    soundedFor: (ms, level) =>
      until(() => origin !== null && recordedUntil() - origin >= ms && rmsOfLast(ms) > level, 15000, `${ms} ms of sound on the speaker`),
    /** Waits until the recording holds the sound up to `time` on the test's clock. */
    reached: (time) => until(() => origin !== null && recordedUntil() >= time, 15000, 'the recording to reach its window'),
    async stop() {
      proc.kill();
      await exited;
      const bytes = Buffer.concat(chunks);
      const samples = new Int16Array(bytes.buffer, bytes.byteOffset, Math.floor(bytes.length / 2));
      /** RMS (full scale 1) between two times of the test's clock. */
      const rms = (from, to) => {
        const a = Math.max(0, Math.floor(((from - origin) / 1000) * RATE));
        const b = Math.min(samples.length, Math.floor(((to - origin) / 1000) * RATE));
        if (b <= a) throw new Error('window outside the recording');
        let sum = 0;
        for (let i = a; i < b; i++) sum += (samples[i] / 32768) ** 2;
        return Math.sqrt(sum / (b - a));
      };
      /** ms from `from` to the first 20 ms window louder than `level`, or null. */
      const firstSound = (from, level, within) => {
        for (let t = from; t + 20 <= from + within; t += 5) if (rms(t, t + 20) > level) return t - from;
        return null;
      };
      return { rms, firstSound };
    },
  };
}

test('a stop silences a held tone within 200 ms, and the next play sounds at once', async (t) => {
  await showSong('Held tone', HELD_TONE);

  const play = await $('[data-testid=play]');
  await play.click();
  await until(async () => (await status()) === 'PLAYING', 20000, 'PLAYING');

  const speaker = recordSpeaker(t);
  await speaker.started();
  await speaker.soundedFor(1000, 0.01);
  await play.click();
  const stopped = Date.now();
  await until(async () => (await status()) === 'IDLE', 5000, 'IDLE');
  await speaker.reached(stopped + 2500);
  const replayed = Date.now();
  await play.click();
  await until(async () => (await status()) === 'PLAYING', 5000, 'PLAYING again');
  await speaker.reached(replayed + 2000);
  const { rms, firstSound } = await speaker.stop();
  await play.click();

  const playing = rms(stopped - 1000, stopped);
  const silent = rms(stopped + 200, stopped + 2400);
  const soundAgain = firstSound(replayed, 0.01, 2000);
  const profile = [0, 50, 100, 150, 200, 300, 500, 1000].map((t) => `${t}:${rms(stopped + t, stopped + t + 50).toFixed(4)}`).join(' ');
  console.log(`# figure: RMS on the sink before the stop ${playing.toFixed(4)}, 200 ms to 2.4 s after it ${silent.toFixed(5)}`);
  console.log(`# figure: RMS in 50 ms windows from the stop (ms:RMS) ${profile}`);
  console.log(`# figure: from the second press of play to sound on the sink ${soundAgain} ms`);
  assert.ok(playing > 0.01, `the tone sounds before the stop (RMS ${playing})`);
  assert.ok(silent < 0.001, `silent from 200 ms after the stop (RMS ${silent}; ${profile})`);
  assert.ok(soundAgain !== null && soundAgain < 1000, `the next play sounds at once (${soundAgain} ms)`);
});

/** Selects the song with this title (made through the store, then the page reloaded). */
async function showSong(title, code) {
  await addSong(title, code);
  await (await songRow(title)).click();
  await until(async () => (await $$('.cm-editor')).length === 1, 10000, `${title} shown`);
}

test('the error box names a sound nothing loaded, once, and a sample set the page may not load', async () => {
  await showSong('Unknown sound', 's("bd*4, nosuchsound*8")');
  await $('[data-testid=play]').click();
  await until(async () => (await errorBox()).includes('nosuchsound'), 10000, 'the unknown sound named');
  // The pattern plays on, through more of the unknown sound's events.
  await until(() => sinkLevel(1) > 0.01, 15000, 'the rest of the pattern on the speaker');
  const shown = await errorBox();
  assert.equal(shown.split('nosuchsound').length - 1, 1, `named once: ${shown}`);
  assert.match(shown, /Sound "nosuchsound" not found, so its notes are silent/);
  assert.equal(await status(), 'PLAYING');
  await $('[data-testid=play]').click();
  await until(async () => (await status()) === 'IDLE', 5000, 'IDLE');

  await showSong('Far samples', "samples('github:tidalcycles/dirt-samples')\ns(\"bd sd\")");
  await $('[data-testid=play]').click();
  await until(async () => (await errorBox()).includes('raw.githubusercontent.com'), 10000, 'the refused sample set named');
  const refused = await errorBox();
  assert.match(refused, /Could not load a sample set: error loading "https:\/\/raw\.githubusercontent\.com\/tidalcycles\/dirt-samples\/main\/strudel\.json"/);
  assert.match(refused, /Samples are loaded only from the sample server and the composition service/);
  assert.doesNotMatch(refused, /Check the code syntax/);
});

test('a missing sound is said while its song plays: it goes with Stop and with another track', async () => {
  await showSong('Quiet other', 's("bd")');
  await showSong('Missing sound', 's("bd*4, nosound*8")');
  const named = () => until(async () => (await errorBox()).includes('nosound'), 10000, 'the missing sound named');

  await $('[data-testid=play]').click();
  await named();
  await $('[data-testid=play]').click();
  await until(async () => (await status()) === 'IDLE', 5000, 'IDLE');
  await until(async () => (await errorBox()) === '', 5000, 'the message to go with Stop');

  // Played again, it is said again; another track takes it away.
  await $('[data-testid=play]').click();
  await named();
  const other = await songRow('Quiet other', 10000);
  await other.click();
  await until(async () => (await status()) === 'IDLE', 5000, 'stopped by the other track');
  await until(async () => (await errorBox()) === '', 5000, 'the message to go with another track');
});
