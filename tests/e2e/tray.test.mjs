// The tray icon's menu over D-Bus (no status-bar host runs under Xvfb, but the
// items are still published): Show, Quit and the configured item.
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { APP, until } from './harness.mjs';

const gdbus = (...args) =>
  execFileSync('gdbus', ['call', '--session', ...args], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let proc;
let exited;
let dest;
const dataHome = mkdtempSync(join(tmpdir(), 'mirlo-tray-'));
const ITEM = '/org/ayatana/NotificationItem/mirlo_tray_1';
const CONFIGURED = '/org/ayatana/NotificationItem/main';

function connectionsOf(pid) {
  const names = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/', '--method', 'org.freedesktop.DBus.ListNames')
    .match(/':[0-9.]+'/g)
    .map((n) => n.slice(1, -1));
  return names.filter((n) => {
    try {
      const out = gdbus('--dest', 'org.freedesktop.DBus', '--object-path', '/', '--method',
        'org.freedesktop.DBus.GetConnectionUnixProcessID', n);
      return Number(/(\d+)/.exec(out.replace('uint32', ''))[1]) === pid;
    } catch {
      return false;
    }
  });
}

function menuItems(path) {
  const out = gdbus('--dest', dest, '--object-path', `${path}/Menu`, '--method', 'com.canonical.dbusmenu.GetLayout', '--', '0', '-1', '[]');
  return [...out.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: Number(m[1]), label: m[2] }));
}

function windowViewable() {
  const ids = execFileSync('xdotool', ['search', '--name', '^Mirlo$'], { encoding: 'utf8' }).trim().split('\n');
  return ids.some((id) => /Map State: IsViewable/.test(execFileSync('xwininfo', ['-id', id], { encoding: 'utf8' })));
}

before(async () => {
  proc = spawn(APP, [], { env: { ...process.env, XDG_DATA_HOME: dataHome, WEBKIT_DISABLE_DMABUF_RENDERER: '1', NO_AT_BRIDGE: '1' }, stdio: 'ignore' });
  exited = new Promise((r) => proc.once('exit', (code, signal) => r({ code, signal })));
  for (let i = 0; i < 100 && !dest; i++) {
    await sleep(100);
    for (const c of connectionsOf(proc.pid)) {
      try {
        gdbus('--dest', c, '--object-path', ITEM, '--method', 'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Id');
        dest = c;
      } catch {
        // not this connection, or not yet exported
      }
    }
  }
  assert.ok(dest, 'the tray icon is published');
});

after(() => {
  if (proc.exitCode === null) proc.kill('SIGKILL');
  rmSync(dataHome, { recursive: true, force: true });
});

test('the tray menu holds exactly Show above Quit; the configured item has no menu items', () => {
  assert.deepEqual(menuItems(ITEM).map((m) => m.label), ['Show', 'Quit']);
  assert.deepEqual(menuItems(CONFIGURED), []);
  const title = gdbus('--dest', dest, '--object-path', ITEM, '--method', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierItem', 'Title');
  assert.match(title, /'Mirlo'/);
});

test('Show brings a hidden main window back; the secondary click does the same', async () => {
  const click = (id) => gdbus('--dest', dest, '--object-path', `${ITEM}/Menu`, '--method', 'com.canonical.dbusmenu.Event', '--',
    String(id), 'clicked', '<int32 0>', '0');
  const show = menuItems(ITEM).find((m) => m.label === 'Show');
  const hide = () => {
    for (const id of execFileSync('xdotool', ['search', '--name', '^Mirlo$'], { encoding: 'utf8' }).trim().split('\n')) {
      execFileSync('xdotool', ['windowunmap', '--sync', id]);
    }
  };
  hide();
  assert.equal(windowViewable(), false);
  click(show.id);
  await until(windowViewable, 10000, 'Show to show the window');

  hide();
  gdbus('--dest', dest, '--object-path', ITEM, '--method', 'org.kde.StatusNotifierItem.SecondaryActivate', '0', '0');
  await until(windowViewable, 10000, 'the secondary click to show the window');
});

test('Quit ends the process with status 0', async () => {
  const quit = menuItems(ITEM).find((m) => m.label === 'Quit');
  gdbus('--dest', dest, '--object-path', `${ITEM}/Menu`, '--method', 'com.canonical.dbusmenu.Event', '--', String(quit.id),
    'clicked', '<int32 0>', '0');
  const result = await Promise.race([exited, sleep(10000).then(() => 'timeout')]);
  assert.deepEqual(result, { code: 0, signal: null });
});
