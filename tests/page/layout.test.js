'use strict';

// Screenshots of every phase go to artifacts/ for a person to look at; the
// assertions hold the layout rules that a glance would miss.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchBrowser, SetupPage, ARTIFACTS } = require('./harness');

const FILLED = { product: 'Talvo', support: 'help@talvo.example' };
const MIB = 1048576;

const SHOTS = [
  { name: 'checking', status: { phase: 'checking' } },
  { name: 'downloading', status: { phase: 'downloading', version: '1.2.3', doneBytes: 41.3 * MIB, totalBytes: 98.3 * MIB, percent: 42 } },
  { name: 'verifying', status: { phase: 'verifying', version: '1.2.3', doneBytes: 98.3 * MIB, totalBytes: 98.3 * MIB, percent: 100 } },
  { name: 'installing', status: { phase: 'installing', version: '1.2.3', percent: 100 } },
  { name: 'done', status: { phase: 'done', version: '1.2.3', percent: 100 } },
  { name: 'opening', status: { phase: 'done', version: '1.2.3', percent: 100 }, press: true },
  { name: 'offline', status: { phase: 'offline', code: 3, percent: 12, message: "Can't reach the download server. Check your connection and try again." } },
  { name: 'blocked', status: { phase: 'blocked', code: 8, percent: 100, message: '' } },
  { name: 'failed', status: { phase: 'failed', code: 9, percent: 100, message: 'The installer stopped with an error.' } },
  {
    name: 'failed-long',
    status: {
      phase: 'failed', code: 13, percent: 64,
      message: 'There is not enough free disk space for Talvo. Free up at least 250 MB on the system drive, then try again.',
    },
  },
];

let browser;
before(async () => {
  browser = await launchBrowser();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});
after(async () => {
  await browser?.close();
});

// Freezes every animation part-way so the sweep and the sheen are visible in a still picture.
async function settle(page) {
  await page.evaluate(() => {
    for (const animation of document.getAnimations()) {
      if (animation instanceof CSSTransition) {
        animation.finish();
      } else {
        animation.pause();
        animation.currentTime = animation.effect.getTiming().duration * 0.45;
      }
    }
  });
}

function geometry(page) {
  return page.evaluate(() => {
    const rect = (id) => {
      const r = document.getElementById(id).getBoundingClientRect();
      return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width, height: r.height };
    };
    return {
      bar: rect('bar'),
      status: rect('status'),
      action: rect('action'),
      drag: rect('drag'),
      close: rect('close'),
      window: rect('window'),
      scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
    };
  });
}

for (const scale of [1, 1.5]) {
  test(`every phase at 440 x 280, scale ${scale}: screenshot and layout`, async () => {
    const setup = await SetupPage.open(browser, { fill: FILLED, deviceScaleFactor: scale });
    try {
      const { page } = setup;
      let barTop = null;
      for (const shot of SHOTS) {
        await setup.post({ version: '', doneBytes: 0, totalBytes: 0, percent: 0, code: 0, message: '', ...shot.status });
        if (shot.press) await page.click('#action');
        await page.mouse.move(0, 0);
        await settle(page);
        await page.screenshot({ path: path.join(ARTIFACTS, `${shot.name}@${scale}x.png`) });

        const g = await geometry(page);
        assert.deepEqual(g.scroll, [440, 280], `${shot.name}: the page must not scroll`);
        assert.deepEqual([g.window.width, g.window.height], [440, 280], `${shot.name}: frame fills the view`);
        barTop ??= g.bar.top;
        assert.equal(g.bar.top, barTop, `${shot.name}: the bar moved`);
        assert.deepEqual([g.bar.left, g.bar.right, g.bar.height], [41, 399, 3], `${shot.name}: track geometry`);
        assert.deepEqual([g.close.width, g.close.height, g.close.right, g.close.top], [28, 28, 431, 7], `${shot.name}: close button`);
        if (g.action.height > 0) {
          assert.equal(g.action.height, 32, `${shot.name}: action height`);
          assert.ok(g.action.width >= 112, `${shot.name}: action width ${g.action.width}`);
          assert.ok(g.action.bottom <= 280 - 1 - 23, `${shot.name}: action button too low (${g.action.bottom})`);
          assert.ok(g.action.top >= g.bar.bottom + 7 + 16, `${shot.name}: action button overlaps the meta line`);
          assert.ok(Math.abs((g.action.left + g.action.right) / 2 - 220) <= 1, `${shot.name}: action not centred`);
        }
      }
      // The frame's top to the bar: titlebar 34, brand (-6 + 52 + 12 + 17), status 18 + 56, progress 14.
      assert.equal(barTop, 1 + 34 + 75 + 74 + 14);
    } finally {
      await setup.close();
    }
  });
}

test('preview from the address, as opened in a plain browser', async () => {
  const setup = await SetupPage.open(browser, { host: false, query: '?phase=downloading&percent=42' });
  try {
    await settle(setup.page);
    await setup.page.screenshot({ path: path.join(ARTIFACTS, 'preview@1x.png') });
    assert.deepEqual(setup.foreignRequests(), []);
  } finally {
    await setup.close();
  }
});
