// The sound server goes away while a song plays (the private PulseAudio is
// restarted on the same socket): the page stops and says that no sound
// reaches the speakers, and the next press of Play, without freezing the
// window, brings the song back to the speakers.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { after, test } from 'node:test';
import { appForFile, sinkLevel, until } from './harness.mjs';
import { pageOf } from './page.mjs';

// Once the page's process was renewed the driver cannot end the application:
// registered ahead of the application's own end.
after(() => {
  if (app.dataHome) for (const pid of processesOf('mirlo')) process.kill(Number(pid), 'SIGTERM');
});
const app = appForFile({ composer: true });
const { $, $$, status, errorBox, addSong, songRow } = pageOf(app);

// The processes of this session (its data folder is in their environment)
// with that program name (the kernel keeps its first 15 bytes).
function processesOf(program) {
  const mine = `XDG_DATA_HOME=${app.dataHome}`;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      return readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === program.slice(0, 15) &&
        readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(mine);
    } catch {
      return false; // gone meanwhile, or not ours
    }
  });
}

/** Resolves what `promise` gives, or fails when it takes longer than `ms` (a frozen window). */
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms: the window froze`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('after a sound server restart while playing, the page says so, and the next Play sounds again without freezing the window', async () => {
  await addSong('Beat', 's("bd*4, hh*8")');
  await (await songRow('Beat')).click();
  await until(async () => (await $$('.cm-editor')).length === 1, 10000, 'the song shown');
  await $('[data-testid=play]').click();
  await until(async () => (await status()) === 'PLAYING', 20000, 'PLAYING');
  const before = sinkLevel(1);
  assert.ok(before > 0.01, `the song sounds before the restart (RMS ${before})`);

  execFileSync('bash', ['-c', 'source ../support/pulse.sh && pulse_restart'], { stdio: 'inherit' });

  await until(async () => (await errorBox()).includes('No sound reaches the speakers'), 15000, 'the lost output said');
  assert.match(await errorBox(), /No sound reaches the speakers: the sound output stopped \(the sound server may have restarted\), so playing has stopped\. Press Play to start the sound again\./);
  assert.equal(await status(), 'IDLE');

  // No new output of the old web process reaches the server again: Play
  // loads the page in a new process, which shows the track again, and the
  // next Play there sounds. The driver's session ends with the old process;
  // from here the test presses Play on the screen, and listens.
  const [oldProcess] = processesOf('WebKitWebProcess');
  assert.ok(oldProcess, 'the page has a web process');
  const play = await $('[data-testid=play]').getRect();
  const [window] = execFileSync('xdotool', ['search', '--onlyvisible', '--class', '.'], { encoding: 'utf8' }).trim().split('\n');
  const selections = () => app.logs.join('').split('[songStore] Selected song: 1 Beat').length - 1;
  await within($('[data-testid=play]').click(), 10000, 'the press of Play');
  await until(() => !processesOf('WebKitWebProcess').includes(oldProcess), 20000, 'the old web process to end');
  await until(() => selections() === 2, 20000, 'the track shown again in the new page');
  const pressPlay = () =>
    execFileSync('xdotool', ['mousemove', '--window', window, String(Math.round(play.x + play.width / 2)),
      String(Math.round(play.y + play.height / 2)), 'click', '1']);
  // The new page logs its selection before its play button can take a press;
  // a press that came too early leaves it silent, and a later one plays.
  let after = 0;
  for (let press = 0; press < 3 && !(after > 0.01); press++) {
    pressPlay();
    after = await until(() => {
      const level = sinkLevel(1);
      return level > 0.01 && level;
    }, 8000, 'the song on the speakers again').catch(() => 0);
  }
  assert.ok(after > 0.01, `the song sounds after the restart (RMS ${after})`);

  // The session cannot end the application any more.
  for (const pid of processesOf('mirlo')) process.kill(Number(pid), 'SIGTERM');
  await until(() => processesOf('mirlo').length === 0, 10000, 'the application to end');
});
