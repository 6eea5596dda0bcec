'use strict';

// Drives the setup page in a real Chromium with a stand-in for the WebView2
// messaging object, so tests see every message the page sends and can post
// statuses to it the way the host does.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

let chromium;
try {
  ({ chromium } = require('playwright-core'));
} catch (error) {
  throw new Error('playwright-core is missing: run "npm ci --prefix tests/page" (scripts/setup does)');
}

const PAGE_FILE = path.resolve(__dirname, '../../host/page/index.html');
const ARTIFACTS = path.join(__dirname, 'artifacts');

// Wait bound for anything the page does in answer to an event; generous for a loaded CI machine.
const WAIT_MS = 5000;

function findChromium() {
  const fromEnv = process.env.TALVO_CHROMIUM;
  if (fromEnv) return fromEnv;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const candidate = path.join(dir, name);
      try {
        fs.accessSync(candidate, fs.constants.X_OK);
        return candidate;
      } catch {
        // not in this directory
      }
    }
  }
  throw new Error('no chromium on PATH; set TALVO_CHROMIUM to its path');
}

async function launchBrowser() {
  const args = [
    '--headless',
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  // Playwright gives every launch a fresh temporary user-data-dir and removes it on close.
  return chromium.launch({ executablePath: findChromium(), headless: true, args, timeout: 30000 });
}

function htmlEncode(text) {
  return text
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#39;');
}

// The page as the program serves it: placeholders filled with encoded values.
// Without `fill` the page is loaded as the raw file, placeholders untouched.
let filledDir = null;
let filledCount = 0;

function pageUrl(fill, query = '') {
  let file = PAGE_FILE;
  if (fill) {
    if (!filledDir) {
      filledDir = fs.mkdtempSync(path.join(os.tmpdir(), 'talvo-page-'));
      process.on('exit', () => fs.rmSync(filledDir, { recursive: true, force: true }));
    }
    filledCount += 1;
    file = path.join(filledDir, `ui.index.${filledCount}.html`);
    const text = fs
      .readFileSync(PAGE_FILE, 'utf8')
      .replaceAll('__PRODUCT__', htmlEncode(fill.product))
      .replaceAll('__SUPPORT__', htmlEncode(fill.support));
    fs.writeFileSync(file, text);
  }
  return 'file://' + file + query;
}

// Runs in the page before its own script.
function fakeHost() {
  const sent = [];
  const violations = [];
  let listeners = 0;
  const webview = new EventTarget();
  const subscribe = webview.addEventListener.bind(webview);
  webview.addEventListener = (type, listener, options) => {
    if (type === 'message') listeners += 1;
    subscribe(type, listener, options);
  };
  webview.postMessage = (message) => {
    sent.push({ message: JSON.parse(JSON.stringify(message)), listeners });
  };
  window.chrome = window.chrome || {};
  window.chrome.webview = webview;
  window.__test = {
    sent,
    violations,
    post: (data) => webview.dispatchEvent(new MessageEvent('message', { data })),
  };
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
}

function noHostWatch() {
  const violations = [];
  window.__test = { sent: [], violations };
  document.addEventListener('securitypolicyviolation', (e) => violations.push(e.violatedDirective + ' ' + e.blockedURI));
}

class SetupPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.requests = [];
    this.errors = [];
    page.on('request', (request) => this.requests.push(request.url()));
    page.on('pageerror', (error) => this.errors.push(String(error)));
    page.on('console', (message) => {
      if (message.type() === 'error') this.errors.push(message.text());
    });
  }

  // options: { host: bool, fill: {product, support} | null, query, viewport, deviceScaleFactor, reducedMotion }
  static async open(browser, options = {}) {
    const { host = true, fill = null, query = '', deviceScaleFactor = 1, reducedMotion = 'no-preference' } = options;
    const context = await browser.newContext({
      viewport: { width: 440, height: 280 },
      deviceScaleFactor,
      reducedMotion,
    });
    // Nothing may leave the machine even if the page tried; the request listener records any attempt.
    await context.route((url) => url.protocol !== 'file:', (route) => route.abort());
    const page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    const setup = new SetupPage(context, page);
    await page.addInitScript(host ? fakeHost : noHostWatch);
    setup.url = pageUrl(fill, query);
    await page.goto(setup.url);
    return setup;
  }

  async close() {
    await this.context.close();
  }

  async post(status) {
    await this.page.evaluate((data) => window.__test.post(data), status);
  }

  async sent() {
    return this.page.evaluate(() => window.__test.sent.map((entry) => entry.message.type));
  }

  async sentEntries() {
    return this.page.evaluate(() => window.__test.sent);
  }

  async violations() {
    return this.page.evaluate(() => window.__test.violations);
  }

  // Everything a user or assistive technology sees of the status, read in one go.
  async state() {
    return this.page.evaluate(() => {
      const $ = (id) => document.getElementById(id);
      const bar = $('bar');
      const fill = $('fill');
      const action = $('action');
      return {
        phase: document.body.getAttribute('data-phase'),
        documentTitle: document.title,
        wordmark: $('wordmark').textContent,
        title: $('title').textContent,
        detail: $('detail').textContent,
        metaLeft: $('metaLeft').textContent,
        metaRight: $('metaRight').textContent,
        valueNow: bar.getAttribute('aria-valuenow'),
        busy: bar.getAttribute('aria-busy'),
        inlineWidth: fill.style.width,
        action: action.hidden || getComputedStyle(action).display === 'none' ? null : action.textContent,
        actionDisabled: action.disabled,
        actionFocused: document.activeElement === action,
        closeDisabled: $('close').disabled,
        titleColor: getComputedStyle($('title')).color,
        fillColor: getComputedStyle(fill).backgroundColor,
        sheenOpacity: getComputedStyle(fill, '::after').opacity,
        fillAnimation: getComputedStyle(fill).animationName,
        sheenAnimation: getComputedStyle(fill, '::after').animationName,
        fillTransition: getComputedStyle(fill).transitionDuration,
      };
    });
  }

  // The fill's share of the track once any width transition has settled.
  async waitForFillRatio(expected) {
    await this.page.waitForFunction(
      (want) => {
        const ratio = document.getElementById('fill').offsetWidth / document.getElementById('bar').clientWidth;
        return Math.abs(ratio - want) < 0.01;
      },
      expected,
      { timeout: WAIT_MS },
    );
  }

  async fillRatio() {
    return this.page.evaluate(
      () => document.getElementById('fill').offsetWidth / document.getElementById('bar').clientWidth,
    );
  }

  // Requests other than the page's own document.
  foreignRequests() {
    return this.requests.filter((url) => url !== this.url);
  }
}

const rgb = (hex) => {
  const n = parseInt(hex.slice(1), 16);
  return `rgb(${(n >> 16) & 255}, ${(n >> 8) & 255}, ${n & 255})`;
};

const COLOURS = {
  primary: rgb('#e4e4e4'),
  muted: rgb('#6e6e6e'),
  accent: rgb('#81a1c1'),
  warning: rgb('#f1b467'),
  danger: rgb('#e34671'),
};

module.exports = { launchBrowser, SetupPage, COLOURS, ARTIFACTS, PAGE_FILE, WAIT_MS };
