// The page's local storage lives in the application's data folder and
// survives a restart.
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { startApp } from './harness.mjs';

test('local storage persists across runs in the data folder', async () => {
  const dataDir = mkdtempSync(join(tmpdir(), 'mirlo-storage-'));
  try {
    let app = await startApp({ dataDir });
    await app.driver.executeScript("localStorage.setItem('pipit-theme', 'dark')");
    await app.quit();
    assert.ok(existsSync(join(dataDir, 'com.norvane.mirlo', 'webview')));

    app = await startApp({ dataDir });
    assert.equal(await app.driver.executeScript("return localStorage.getItem('pipit-theme')"), 'dark');
    await app.quit();
  } finally {
    rmSync(dataDir, { recursive: true, force: true });
  }
});
