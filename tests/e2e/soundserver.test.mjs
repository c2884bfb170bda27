// The sound server goes away while a song plays (the private PulseAudio is
// restarted on the same socket): the page stops and says that no sound
// reaches the speakers, and the next press of Play answers in words instead
// of freezing the window.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { By } from 'selenium-webdriver';
import { sinkLevel, startApp, startComposer, until } from './harness.mjs';

let composer;
let app;

before(async () => {
  composer = await startComposer();
  app = await startApp({ env: composer.env });
});

after(async () => {
  await app?.quit();
  composer?.kill();
});

const $ = (css) => app.driver.findElement(By.css(css));
const $$ = (css) => app.driver.findElements(By.css(css));
const status = async () => (await $('[data-testid=status]').getText()).trim().toUpperCase();
const errorBox = async () => {
  const boxes = await $$('[data-testid=error]');
  return boxes.length === 0 ? '' : (await boxes[0].getAttribute('textContent')).trim();
};

/** Resolves what `promise` gives, or fails when it takes longer than `ms` (a frozen window). */
function within(promise, ms, what) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what} took longer than ${ms} ms: the window froze`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

test('a sound server restart while playing is said in words, and Play afterwards never freezes the window', async () => {
  const made = await app.call('create_song', { input: { title: 'Beat', code: 's("bd*4, hh*8")' } });
  assert.equal(made.ok, true, JSON.stringify(made));
  await app.driver.navigate().refresh();
  const row = await until(async () => {
    for (const r of await $$('[data-testid=song-row]')) if ((await r.getAttribute('textContent')).includes('Beat')) return r;
    return null;
  }, 20000, 'the song in the list');
  await row.click();
  await until(async () => (await $$('.cm-editor')).length === 1, 10000, 'the song shown');
  await $('[data-testid=play]').click();
  await until(async () => (await status()) === 'PLAYING', 20000, 'PLAYING');
  const before = sinkLevel(1);
  assert.ok(before > 0.01, `the song sounds before the restart (RMS ${before})`);

  execFileSync('bash', ['-c', 'source ../support/pulse.sh && pulse_restart'], { stdio: 'inherit' });

  await until(async () => (await errorBox()).includes('No sound reaches the speakers'), 15000, 'the lost output said');
  assert.match(await errorBox(), /No sound reaches the speakers: the sound output stopped \(the sound server may have restarted\), so playing has stopped\. Press Play to try again; if Play cannot start the sound, quit Mirlo and start it again\./);
  assert.equal(await status(), 'IDLE');

  // The page cannot close the lost output (WebKit waits for it for good) and
  // WebKit's new output shares its broken connection to the server: the
  // next play says so and how to get the sound back, and the window answers.
  await within($('[data-testid=play]').click(), 10000, 'the press of Play');
  await within(
    until(async () => (await errorBox()).includes('could not be started'), 15000, 'the play answered in words'),
    20000,
    'the answer to Play',
  );
  assert.match(await errorBox(), /No sound reaches the speakers: the sound output could not be started\s+💡 If the sound server was restarted, quit Mirlo and start it again to bring the sound back\./);
  assert.equal(await within(status(), 5000, 'reading the page'), 'IDLE');
});
