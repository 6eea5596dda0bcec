'use strict';

// The page is embedded as bytes and filled in by plain text replacement, so
// its text form matters as much as what the browser makes of it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const { launchBrowser, SetupPage, PAGE_FILE } = require('./harness');

const bytes = fs.readFileSync(PAGE_FILE);
const text = bytes.toString('utf8');

test('the file is UTF-8 without a byte-order mark, ASCII but for the one ellipsis', () => {
  assert.notDeepEqual([...bytes.subarray(0, 3)], [0xef, 0xbb, 0xbf]);
  assert.equal(Buffer.from(text, 'utf8').equals(bytes), true, 'not valid UTF-8');
  assert.deepEqual(text.match(/[^\x00-\x7f]/g), ['…']);
  assert.match(text, /"Opening…"/);
});

test('each placeholder stands once, as an attribute of the root element', () => {
  assert.equal(text.split('__PRODUCT__').length, 2);
  assert.equal(text.split('__SUPPORT__').length, 2);
  assert.match(text, /<html lang="en" data-product="__PRODUCT__" data-support="__SUPPORT__">/);
});

test('the title is "Setup" until the script names the product', () => {
  assert.match(text, /<head>[^]*<title>Setup<\/title>[^]*<\/head>/);
});

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
});

test('the head and the tree as the browser reads them', async () => {
  const setup = await SetupPage.open(browser, { host: false });
  try {
    const got = await setup.page.evaluate(() => {
      const q = (selector) => document.querySelector(selector);
      const attrs = (selector, names) => Object.fromEntries(names.map((n) => [n, q(selector)?.getAttribute(n) ?? null]));
      const handlers = [];
      for (const element of document.querySelectorAll('*')) {
        for (const attribute of element.attributes) {
          if (/^on/i.test(attribute.name)) handlers.push(`${element.tagName} ${attribute.name}`);
        }
      }
      return {
        doctype: document.doctype?.name,
        lang: document.documentElement.lang,
        charset: document.characterSet,
        viewport: q('meta[name="viewport"]')?.content,
        csp: q('meta[http-equiv="Content-Security-Policy"]')?.content,
        external: [...document.querySelectorAll('[src], [href], link, iframe, object, embed')].map((e) => e.outerHTML),
        handlers,
        bodyPhase: document.body.getAttribute('data-phase'),
        close: attrs('#titlebar > #close.close', ['type', 'aria-label']),
        closeDrawing: attrs('#close svg', ['viewBox', 'aria-hidden']),
        cross: q('#close svg path')?.getAttribute('d'),
        brand: attrs('#drag .brand', ['aria-hidden']),
        ring: attrs('.brand svg.mark circle.ring', ['cx', 'cy', 'r', 'stroke-width']),
        satellite: attrs('.brand svg.mark circle.satellite', ['cx', 'cy', 'r']),
        markBox: q('svg.mark')?.getAttribute('viewBox'),
        status: attrs('#drag #status.status', ['aria-live']),
        heading: q('#status > h1#title')?.textContent,
        detail: q('#status > p#detail')?.textContent,
        bar: attrs('.progress #bar.track', ['role', 'aria-label', 'aria-valuemin', 'aria-valuemax', 'aria-valuenow']),
        fill: !!q('#bar > #fill.fill'),
        meta: [...document.querySelectorAll('.progress .meta > span')].map((s) => s.id),
        action: attrs('.actions > #action.primary', ['type', 'hidden']),
        actionText: q('#action')?.textContent,
        frame: !!q('body > #window.window > #titlebar.titlebar + #drag'),
      };
    });
    assert.deepEqual(got, {
      doctype: 'html',
      lang: 'en',
      charset: 'UTF-8',
      viewport: 'width=device-width, initial-scale=1',
      csp: "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:",
      external: [],
      handlers: [],
      bodyPhase: 'checking',
      close: { type: 'button', 'aria-label': 'Close' },
      closeDrawing: { viewBox: '0 0 10 10', 'aria-hidden': 'true' },
      cross: 'M1 1L9 9M9 1L1 9',
      brand: { 'aria-hidden': 'true' },
      ring: { cx: '50', cy: '50', r: '29.3', 'stroke-width': '8.6' },
      satellite: { cx: '70.72', cy: '29.28', r: '6.9' },
      markBox: '15 15 70 70',
      status: { 'aria-live': 'polite' },
      heading: 'Checking for the latest version',
      detail: '',
      bar: { role: 'progressbar', 'aria-label': 'Setup progress', 'aria-valuemin': '0', 'aria-valuemax': '100', 'aria-valuenow': '0' },
      fill: true,
      meta: ['metaLeft', 'metaRight'],
      action: { type: 'button', hidden: '' },
      actionText: 'Try again',
      frame: true,
    });
    assert.doesNotMatch(text, /\beval\s*\(|new\s+Function\s*\(|set(Timeout|Interval)\s*\(\s*["'`]/);
  } finally {
    await setup.close();
  }
});

test('the script runs under the policy and loads nothing', async () => {
  const setup = await SetupPage.open(browser, { fill: { product: 'Talvo', support: 'help@talvo.example' } });
  try {
    await setup.post({ phase: 'downloading', version: '1.0', doneBytes: 1, totalBytes: 2, percent: 50, code: 0, message: '' });
    assert.deepEqual(await setup.violations(), []);
    assert.deepEqual(setup.errors, []);
    assert.deepEqual(setup.foreignRequests(), []);
    assert.deepEqual(await setup.sent(), ['ready'], 'the script did not run');
  } finally {
    await setup.close();
  }
});
