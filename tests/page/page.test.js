'use strict';

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { launchBrowser, SetupPage, COLOURS } = require('./harness');

const FILLED = { product: 'Talvo', support: 'help@talvo.example' };
const MIB = 1048576;

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

async function withPage(options, body) {
  const setup = await SetupPage.open(browser, options);
  try {
    await body(setup);
    assert.deepEqual(setup.foreignRequests(), [], 'the page made a request');
    assert.deepEqual(await setup.violations(), [], 'the page broke its content security policy');
    assert.deepEqual(setup.errors, [], 'the page reported script errors');
  } finally {
    await setup.close();
  }
}

function status(fields) {
  return { phase: 'checking', version: '', doneBytes: 0, totalBytes: 0, percent: 0, code: 0, message: '', ...fields };
}

test('sends "ready" once, after subscribing, and shows the initial state', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    const entries = await setup.sentEntries();
    assert.deepEqual(entries, [{ message: { type: 'ready' }, listeners: 1 }]);
    const state = await setup.state();
    assert.equal(state.phase, 'checking');
    assert.equal(state.documentTitle, 'Talvo Setup');
    assert.equal(state.wordmark, 'Talvo');
    assert.equal(state.title, 'Checking for the latest version');
    assert.equal(state.detail, '');
    assert.equal(state.valueNow, '0');
    assert.equal(state.action, null);
    assert.equal(state.closeDisabled, false);
    await setup.waitForFillRatio(0.35);
    await setup.post(status({ phase: 'downloading', totalBytes: 10, percent: 5 }));
    assert.deepEqual(await setup.sent(), ['ready'], 'rendering must not send anything');
  });
});

test('renders each phase: texts, bar, meta line, button and colours', async () => {
  const cases = [
    {
      status: { phase: 'checking' },
      title: 'Checking for the latest version', detail: '', fill: 0.35, width: '', now: '0', busy: 'true',
      left: '', right: '', action: null, close: false, titleColour: 'primary', fillColour: 'accent', sheen: '0',
    },
    {
      status: { phase: 'downloading', version: '1.2.3', doneBytes: 50 * MIB, totalBytes: 100 * MIB, percent: 50 },
      title: 'Downloading Talvo 1.2.3', detail: 'Keep this window open', fill: 0.5, width: '50%', now: '50', busy: 'true',
      left: '50.0 of 100.0 MB', right: '50%', action: null, close: false, titleColour: 'primary', fillColour: 'accent', sheen: '0.55',
    },
    {
      status: { phase: 'downloading', doneBytes: Math.round(1.26 * MIB), totalBytes: 98.3 * MIB, percent: 1 },
      title: 'Downloading Talvo', detail: 'Keep this window open', fill: 0.01, width: '1%', now: '1', busy: 'true',
      left: '1.3 of 98.3 MB', right: '1%', action: null, close: false, titleColour: 'primary', fillColour: 'accent', sheen: '0.55',
    },
    {
      status: { phase: 'downloading', version: '2.0', totalBytes: 0, percent: 7 },
      title: 'Downloading Talvo 2.0', detail: 'Keep this window open', fill: 0.07, width: '7%', now: '7', busy: 'true',
      left: '', right: '7%', action: null, close: false, titleColour: 'primary', fillColour: 'accent', sheen: '0.55',
    },
    {
      status: { phase: 'verifying', percent: 37, totalBytes: 100, doneBytes: 100 },
      title: 'Verifying download', detail: 'Checking size, digest and signature', fill: 1, width: '', now: '100', busy: 'true',
      left: '', right: '', action: null, close: true, titleColour: 'primary', fillColour: 'accent', sheen: '0.55',
    },
    {
      status: { phase: 'installing', version: '1.2.3' },
      title: 'Installing Talvo', detail: 'Setting things up for your account', fill: 1, width: '', now: '100', busy: 'true',
      left: '', right: '', action: null, close: true, titleColour: 'primary', fillColour: 'accent', sheen: '0.55',
    },
    {
      status: { phase: 'done', version: '1.2.3', percent: 100 },
      title: 'Talvo is ready', detail: 'Version 1.2.3 is installed for your account', fill: 1, width: '', now: '100', busy: 'false',
      left: '', right: '', action: 'Open', close: false, titleColour: 'primary', fillColour: 'accent', sheen: '0',
    },
    {
      status: { phase: 'done' },
      title: 'Talvo is ready', detail: 'Installed for your account', fill: 1, width: '', now: '100', busy: 'false',
      left: '', right: '', action: 'Open', close: false, titleColour: 'primary', fillColour: 'accent', sheen: '0',
    },
    {
      status: { phase: 'offline', code: 3, percent: 20 },
      title: 'No connection', detail: 'Check your connection and try again.', fill: 0.2, width: '20%', now: '20', busy: 'false',
      left: '', right: '', action: 'Try again', close: false, titleColour: 'warning', fillColour: 'warning', sheen: '0',
    },
    {
      status: { phase: 'offline', code: 3, message: "Can't reach the download server. Check your connection and try again." },
      title: 'No connection', detail: "Can't reach the download server. Check your connection and try again.", fill: 0, width: '0%',
      now: '0', busy: 'false', left: '', right: '', action: 'Try again', close: false, titleColour: 'warning', fillColour: 'warning', sheen: '0',
    },
    {
      status: { phase: 'blocked', code: 8, percent: 60 },
      title: 'Windows blocked the installer', detail: 'Allow it to run, then try again.', fill: 0.6, width: '60%', now: '60', busy: 'false',
      left: '', right: '', action: 'Try again', close: false, titleColour: 'warning', fillColour: 'warning', sheen: '0',
    },
    {
      status: { phase: 'failed', code: 9, percent: 100, message: 'The installer stopped with an error.' },
      title: 'Setup could not finish', detail: 'The installer stopped with an error.', fill: 1, width: '100%', now: '100', busy: 'false',
      left: 'Error 9', right: 'help@talvo.example', action: 'Try again', close: false, titleColour: 'danger', fillColour: 'danger', sheen: '0',
    },
    {
      status: { phase: 'failed', code: 0, percent: 30 },
      title: 'Setup could not finish', detail: 'Something went wrong. Try again.', fill: 0.3, width: '30%', now: '30', busy: 'false',
      left: '', right: '', action: 'Try again', close: false, titleColour: 'danger', fillColour: 'danger', sheen: '0',
    },
    {
      status: { phase: 'exploded', code: 70, message: 'Odd.' },
      title: 'Setup could not finish', detail: 'Odd.', fill: 0, width: '0%', now: '0', busy: 'false', phase: 'failed',
      left: 'Error 70', right: 'help@talvo.example', action: 'Try again', close: false, titleColour: 'danger', fillColour: 'danger', sheen: '0',
    },
    {
      status: { phase: 'toString' },
      title: 'Setup could not finish', detail: 'Something went wrong. Try again.', fill: 0, width: '0%', now: '0', busy: 'false', phase: 'failed',
      left: '', right: '', action: 'Try again', close: false, titleColour: 'danger', fillColour: 'danger', sheen: '0',
    },
    {
      status: { phase: 'DONE', version: '1.0' },
      title: 'Setup could not finish', detail: 'Something went wrong. Try again.', fill: 0, width: '0%', now: '0', busy: 'false', phase: 'failed',
      left: '', right: '', action: 'Try again', close: false, titleColour: 'danger', fillColour: 'danger', sheen: '0',
    },
  ];

  await withPage({ fill: FILLED }, async (setup) => {
    // Each case follows a different phase, so stale state from the one before shows up.
    for (const c of cases) {
      const name = JSON.stringify(c.status);
      await setup.post(status(c.status));
      await setup.waitForFillRatio(c.fill).catch(async () => {
        assert.fail(`${name}: fill ratio ${await setup.fillRatio()}, expected ${c.fill}`);
      });
      const s = await setup.state();
      const want = {
        phase: c.phase ?? c.status.phase, title: c.title, detail: c.detail, width: c.width, now: c.now, busy: c.busy,
        left: c.left, right: c.right, action: c.action, focused: c.action !== null, close: c.close,
        titleColour: COLOURS[c.titleColour], fillColour: COLOURS[c.fillColour], sheen: c.sheen,
      };
      const got = {
        phase: s.phase, title: s.title, detail: s.detail, width: s.inlineWidth, now: s.valueNow, busy: s.busy,
        left: s.metaLeft, right: s.metaRight, action: s.action, focused: s.actionFocused, close: s.closeDisabled,
        titleColour: s.titleColor, fillColour: s.fillColor, sheen: s.sheenOpacity,
      };
      assert.deepEqual(got, want, name);
      assert.equal(s.actionDisabled, false, `${name}: action button disabled`);
    }
    assert.deepEqual(await setup.sent(), ['ready']);
  });
});

test('percent is rounded half up and clamped to 0..100', async () => {
  const cases = [
    { percent: 49.5, shown: 50 },
    { percent: 49.4, shown: 49 },
    { percent: 0.5, shown: 1 },
    { percent: -5, shown: 0 },
    { percent: 150, shown: 100 },
    { percent: undefined, shown: 0 },
    { percent: null, shown: 0 },
  ];
  await withPage({ fill: FILLED }, async (setup) => {
    for (const c of cases) {
      const s = status({ phase: 'downloading' });
      if (c.percent === undefined) delete s.percent;
      else s.percent = c.percent;
      await setup.post(s);
      const state = await setup.state();
      assert.deepEqual(
        { right: state.metaRight, now: state.valueNow, width: state.inlineWidth },
        { right: `${c.shown}%`, now: String(c.shown), width: `${c.shown}%` },
        `percent ${c.percent}`,
      );
    }
    await setup.post(status({ phase: 'failed', code: 9, percent: 100.4 }));
    await setup.waitForFillRatio(1);
  });
});

test('a status without the usual fields still renders as failed', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    for (const data of [{}, null, 'done', 42]) {
      await setup.post(status({ phase: 'downloading', percent: 40 }));
      await setup.post(data);
      const state = await setup.state();
      assert.deepEqual(
        [state.phase, state.title, state.detail, state.metaLeft, state.metaRight, state.action],
        ['failed', 'Setup could not finish', 'Something went wrong. Try again.', '', '', 'Try again'],
        JSON.stringify(data),
      );
    }
  });
});

test('close button is disabled while verifying and installing, Escape still sends "close"', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    const { page } = setup;
    await page.click('#close');
    assert.deepEqual(await setup.sent(), ['ready', 'close']);

    for (const phase of ['verifying', 'installing']) {
      await setup.post(status({ phase }));
      assert.equal((await setup.state()).closeDisabled, true, phase);
      await page.click('#close', { force: true });
      await page.keyboard.press('Escape');
    }
    assert.deepEqual(await setup.sent(), ['ready', 'close', 'close', 'close']);

    await setup.post(status({ phase: 'offline', code: 3 }));
    assert.equal((await setup.state()).closeDisabled, false);
    await page.keyboard.press('Escape');
    await page.click('#close');
    assert.deepEqual(await setup.sent(), ['ready', 'close', 'close', 'close', 'close', 'close']);
  });
});

test('"Open" is sent once, shows opening, and a later failure offers "Try again"', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    const { page } = setup;
    await setup.post(status({ phase: 'done', version: '1.2.3', percent: 100 }));
    await page.click('#action');
    await page.click('#action', { force: true });
    await page.keyboard.press('Enter');
    let state = await setup.state();
    assert.deepEqual(
      [state.action, state.actionDisabled, state.title, state.detail],
      ['Opening…', true, 'Opening Talvo', 'This can take a few seconds'],
    );
    assert.deepEqual(await setup.sent(), ['ready', 'open']);

    // A repeated "done" restores the label but keeps the once-only rule.
    await setup.post(status({ phase: 'done', version: '1.2.3', percent: 100 }));
    state = await setup.state();
    assert.deepEqual([state.action, state.actionDisabled, state.title], ['Open', true, 'Talvo is ready']);
    await page.click('#action', { force: true });
    assert.deepEqual(await setup.sent(), ['ready', 'open']);

    await setup.post(status({ phase: 'failed', version: '1.2.3', percent: 100, code: 9, message: 'Talvo could not be started. Open it from the Start menu.' }));
    state = await setup.state();
    assert.deepEqual(
      [state.action, state.actionDisabled, state.actionFocused, state.metaLeft, state.metaRight],
      ['Try again', false, true, 'Error 9', 'help@talvo.example'],
    );
    await page.click('#action');
    assert.deepEqual(await setup.sent(), ['ready', 'open', 'retry']);
    assert.equal((await setup.state()).title, 'Setup could not finish', 'retry changes nothing until the next status');

    // The next successful run may be opened again.
    await setup.post(status({ phase: 'checking' }));
    await setup.post(status({ phase: 'done', version: '1.2.4' }));
    await page.click('#action');
    assert.deepEqual(await setup.sent(), ['ready', 'open', 'retry', 'open']);
  });
});

test('"Try again" sends "retry" in every failure phase', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    for (const phase of ['offline', 'blocked', 'failed']) {
      await setup.post(status({ phase, code: 3 }));
      await setup.page.click('#action');
    }
    await setup.page.keyboard.press('Enter');
    assert.deepEqual(await setup.sent(), ['ready', 'retry', 'retry', 'retry', 'retry']);
  });
});

test('"drag" is sent for a primary press outside buttons only', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    const { page } = setup;
    await setup.post(status({ phase: 'failed', code: 9 }));
    const box = async (selector) => page.locator(selector).boundingBox();
    const centre = (b) => ({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
    const main = await box('#drag');
    const bar = await box('#titlebar');
    const points = {
      wordmark: centre(await box('#wordmark')),
      title: centre(await box('#title')),
      detail: centre(await box('#detail')),
      'main area, empty spot': { x: main.x + 10, y: main.y + main.height - 10 },
      'title bar, empty spot': { x: bar.x + 20, y: bar.y + 15 },
      'action button': centre(await box('#action')),
      'close button': centre(await box('#close')),
      'close button edge': { x: (await box('#close')).x + 3, y: (await box('#close')).y + 14 },
    };
    const got = {};
    for (const [name, point] of Object.entries(points)) {
      const before = (await setup.sent()).filter((t) => t === 'drag').length;
      await page.mouse.move(point.x, point.y);
      await page.mouse.down();
      await page.mouse.up();
      got[name] = (await setup.sent()).filter((t) => t === 'drag').length - before;
    }
    assert.deepEqual(got, {
      wordmark: 1, title: 1, detail: 1, 'main area, empty spot': 1, 'title bar, empty spot': 1,
      'action button': 0, 'close button': 0, 'close button edge': 0,
    });

    // A press on the drawing inside a button, and a press with another mouse button.
    const drags = async () => (await setup.sent()).filter((t) => t === 'drag').length;
    const start = await drags();
    await page.dispatchEvent('#close path', 'mousedown', { button: 0 });
    await page.dispatchEvent('#close svg', 'mousedown', { button: 0 });
    await page.mouse.move(points.title.x, points.title.y);
    await page.mouse.down({ button: 'right' });
    await page.mouse.up({ button: 'right' });
    await page.mouse.down({ button: 'middle' });
    await page.mouse.up({ button: 'middle' });
    assert.equal(await drags(), start);

    // A disabled close button is still a button.
    await setup.post(status({ phase: 'installing' }));
    const close = centre(await box('#close'));
    await page.mouse.move(close.x, close.y);
    await page.mouse.down();
    await page.mouse.up();
    assert.equal(await drags(), start);
  });
});

test('the context menu is suppressed everywhere', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    const { page } = setup;
    await setup.post(status({ phase: 'done', version: '1.0' }));
    await page.evaluate(() => {
      window.__menus = [];
      window.addEventListener('contextmenu', (e) => window.__menus.push(e.defaultPrevented));
    });
    for (const selector of ['#wordmark', '#title', '#bar', '#action', '#close', '#titlebar']) {
      await page.click(selector, { button: 'right', force: true });
    }
    assert.deepEqual(await page.evaluate(() => window.__menus), [true, true, true, true, true, true]);
    assert.deepEqual(await setup.sent(), ['ready']);
  });
});

test('a product name with markup characters shows literally', async () => {
  const fill = { product: 'Ink & <b>Quill</b> "Q"', support: "o'neil&co@example.test" };
  await withPage({ fill }, async (setup) => {
    await setup.post(status({ phase: 'downloading', version: '1.0', totalBytes: 100, percent: 1 }));
    let state = await setup.state();
    assert.equal(state.documentTitle, 'Ink & <b>Quill</b> "Q" Setup');
    assert.equal(state.wordmark, 'Ink & <b>Quill</b> "Q"');
    assert.equal(state.title, 'Downloading Ink & <b>Quill</b> "Q" 1.0');
    await setup.post(status({ phase: 'failed', code: 4, message: '<i>not markup</i> & more' }));
    state = await setup.state();
    assert.equal(state.detail, '<i>not markup</i> & more');
    assert.equal(state.metaRight, "o'neil&co@example.test");
    assert.equal(await setup.page.locator('b, i').count(), 0, 'text was parsed as markup');
  });
});

test('placeholders left unfilled fall back to the product word and no support address', async () => {
  await withPage({ fill: null }, async (setup) => {
    await setup.post(status({ phase: 'failed', code: 9 }));
    const state = await setup.state();
    assert.deepEqual(
      [state.documentTitle, state.wordmark, state.metaLeft, state.metaRight],
      ['Talvo Setup', 'Talvo', 'Error 9', ''],
    );
  });
  await withPage({ fill: { product: '', support: '' } }, async (setup) => {
    await setup.post(status({ phase: 'installing' }));
    assert.equal((await setup.state()).title, 'Installing Talvo');
  });
});

test('window.talvoSetup.render shows a status directly', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    assert.deepEqual(await setup.page.evaluate(() => Object.keys(window.talvoSetup)), ['render']);
    await setup.page.evaluate(() => window.talvoSetup.render({ phase: 'installing', version: '1', doneBytes: 0, totalBytes: 0, percent: 100, code: 0, message: '' }));
    assert.equal((await setup.state()).title, 'Installing Talvo');
  });
});

test('without a host the page previews the status from its address', async () => {
  const cases = [
    { query: '', phase: 'checking', title: 'Checking for the latest version', left: '', right: '' },
    { query: '?phase=downloading&percent=42', phase: 'downloading', title: 'Downloading Talvo 0.1.0', left: '41.3 of 98.3 MB', right: '42%' },
    { query: '?phase=downloading&percent=100&version=3.1', phase: 'downloading', title: 'Downloading Talvo 3.1', left: '98.3 of 98.3 MB', right: '100%' },
    { query: '?phase=failed&code=13&message=Disk%20full.', phase: 'failed', title: 'Setup could not finish', left: 'Error 13', right: '', detail: 'Disk full.' },
    { query: '?phase=done', phase: 'done', title: 'Talvo is ready', left: '', right: '', detail: 'Version 0.1.0 is installed for your account' },
  ];
  for (const c of cases) {
    await withPage({ host: false, query: c.query }, async (setup) => {
      const state = await setup.state();
      assert.deepEqual(
        { phase: state.phase, title: state.title, left: state.metaLeft, right: state.metaRight },
        { phase: c.phase, title: c.title, left: c.left, right: c.right },
        c.query,
      );
      if (c.detail) assert.equal(state.detail, c.detail);
      // Without a host every user action is dropped without an error.
      await setup.page.keyboard.press('Escape');
      if (state.action) await setup.page.click('#action');
    });
  }
});

test('reduced motion stops the sweep, the sheen and the width transition', async () => {
  await withPage({ fill: FILLED, reducedMotion: 'reduce' }, async (setup) => {
    let state = await setup.state();
    assert.deepEqual([state.fillAnimation, state.fillTransition], ['none', '0s']);
    assert.ok(Math.abs((await setup.fillRatio()) - 0.35) < 0.01, 'the checking segment stays in place');
    await setup.post(status({ phase: 'downloading', totalBytes: 100, doneBytes: 50, percent: 50 }));
    state = await setup.state();
    assert.deepEqual([state.sheenAnimation, state.sheenOpacity, state.fillTransition], ['none', '0', '0s']);
    assert.ok(Math.abs((await setup.fillRatio()) - 0.5) < 0.01, 'width must change at once');
  });
  await withPage({ fill: FILLED }, async (setup) => {
    let state = await setup.state();
    assert.notEqual(state.fillAnimation, 'none', 'checking sweeps');
    assert.equal(state.fillTransition, '0s', 'the sweep has no width transition');
    await setup.post(status({ phase: 'downloading', totalBytes: 100, doneBytes: 50, percent: 50 }));
    state = await setup.state();
    assert.notEqual(state.sheenAnimation, 'none');
    assert.equal(state.fillTransition, '0.22s');
  });
});

test('the close button lights up on hover only while enabled, and keyboard focus shows an outline', async () => {
  await withPage({ fill: FILLED }, async (setup) => {
    const { page } = setup;
    const look = () =>
      page.evaluate(() => {
        const style = getComputedStyle(document.getElementById('close'));
        return { color: style.color, background: style.backgroundColor, opacity: style.opacity };
      });
    const waitForColour = (colour) =>
      page.waitForFunction((want) => getComputedStyle(document.getElementById('close')).color === want, colour);

    await page.hover('#close');
    await waitForColour(COLOURS.primary);
    const hovered = await look();
    assert.deepEqual([hovered.color, hovered.opacity], [COLOURS.primary, '1']);
    // 10 % alpha, as Chromium stores it in 8 bits.
    await page.waitForFunction(() => /^rgba\(240, 240, 240, 0\.(1|098)\)$/.test(getComputedStyle(document.getElementById('close')).backgroundColor));

    await page.mouse.move(200, 100);
    await waitForColour(COLOURS.muted);
    await setup.post(status({ phase: 'installing' }));
    await page.hover('#close', { force: true });
    // No transition starts, so one frame is enough to be sure nothing changed.
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
    assert.deepEqual(await look(), { color: COLOURS.muted, background: 'rgba(0, 0, 0, 0)', opacity: '0.35' });

    await setup.post(status({ phase: 'offline', code: 3 }));
    const focusRing = () =>
      page.evaluate(() => {
        const focused = document.activeElement;
        const style = getComputedStyle(focused);
        return `${focused.id}: ${style.outlineStyle} ${style.outlineWidth} ${style.outlineColor} offset ${style.outlineOffset}`;
      });
    await page.keyboard.press('Shift+Tab');
    assert.equal(await focusRing(), `close: solid 1px ${COLOURS.accent} offset 3px`);
    await page.keyboard.press('Tab');
    assert.equal(await focusRing(), `action: solid 1px ${COLOURS.accent} offset 3px`);
  });
});
