// What the browser tests share: a server for a built page, the page opened with the fake WebHID unit,
// and the steps and checks of a run. WEB_BUILD_DIR names the built page (build/web); ROOT_DIR the
// source tree, for the image files.
const { expect } = require('@playwright/test');
const fs = require('fs');
const http = require('http');
const path = require('path');

const rootDir = process.env.ROOT_DIR || path.resolve(__dirname, '../..');
const webDir = process.env.WEB_BUILD_DIR || path.join(rootDir, 'build/web');
const fakeHidSource = fs.readFileSync(path.join(__dirname, 'fake-hid.js'), 'utf8');
const unitScript = fs.readFileSync(path.join(webDir, 'testunit/simunit.js'), 'utf8');
const unitWasm = fs.readFileSync(path.join(webDir, 'testunit/simunit.wasm')).toString('base64');

const VERSION = 1 << 1;
const ERASE = 1 << 2;
const PROGRAM = 1 << 3;

const lines = {
    connected: 'Device connected',
    disconnected: 'Device disconnected',
    unable: 'Unable to connect, please check USB connection',
    noResponse: 'There was no response from device',
    completed: 'Programming completed. Verification passed successfully.',
    bootLoaderVersion: 'Bootloader Firmware Version: 1.5',
    mainLoaded: 'Main hex file loaded successfully',
    programming: 'Programming...',
    erased: 'Flash Erased',
};

const types = {
    '.html': 'text/html',
    '.js': 'text/javascript',
    '.css': 'text/css',
    '.wasm': 'application/wasm',
    '.webmanifest': 'application/manifest+json',
    '.png': 'image/png',
};

// Serves one folder at a time on http://localhost:<port>/ (a secure context, as WebHID and service
// workers need); serve() switches the folder behind the same origin, as a new release on a server.
async function startServer(folder) {
    let root = folder;
    const server = http.createServer((request, response) => {
        const name = decodeURIComponent(new URL(request.url, 'http://localhost').pathname);
        const file = path.join(root, name === '/' ? 'index.html' : name);
        if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
            response.writeHead(404);
            response.end();
            return;
        }
        response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
        response.end(fs.readFileSync(file));
    });
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    return {
        url: 'http://localhost:' + server.address().port + '/',
        serve: (next) => { root = next; },
        close: () => new Promise((resolve) => {
            server.closeAllConnections();
            server.close(resolve);
        }),
    };
}

// Installs the fake unit to be in place before the page's scripts run, on every load of the page.
async function installFake(page, options = {}) {
    const config = {
        noHid: false,
        present: true,
        granted: true,
        answeredCodes: VERSION | ERASE | PROGRAM,
        blockWrites: false,
        answerDelayMs: 0,
        writeSettlesAfterMs: 0,
        outputLength: 128,
        ...options,
    };
    const wasm = 'Uint8Array.from(atob(' + JSON.stringify(unitWasm) + '), (c) => c.charCodeAt(0))';
    await page.addInitScript({
        content: unitScript + '\n' + fakeHidSource + '\ninstallFakeHid(' + JSON.stringify(config) + ', ' + wasm + ');\n('
            + recordLogHistory.toString() + ')();',
    });
}

// Every line the log is given, with the task that gave it (the log shows only the last ten): lines
// added by one task, such as one tick of the page, share a batch number.
function recordLogHistory() {
    window.__logHistory = [];
    document.addEventListener('DOMContentLoaded', () => {
        let batch = 0;
        new MutationObserver((records) => {
            ++batch;
            for (const record of records) {
                const rows = record.addedNodes;
                if (rows.length > 0)
                    window.__logHistory.push({ line: rows[rows.length - 1].textContent, batch });
            }
        }).observe(document.getElementById('log'), { childList: true });
    });
}

const logHistory = (page) => page.evaluate(() => window.__logHistory);

async function waitUntilReady(page) {
    await expect(page.locator('body')).toHaveAttribute('data-ready', '1');
}

async function openPageAt(page, url, options = {}) {
    await installFake(page, options);
    await page.goto(url);
    await waitUntilReady(page);
}

const logLines = (page) => page.locator('#log div').allTextContents();
const writes = (page) => page.evaluate(() => window.__fakeHid.writes);

async function waitForLine(page, line, timeout) {
    await expect.poll(() => logLines(page), { timeout }).toContain(line);
}

async function connect(page) {
    await page.click('#connect');
    await waitForLine(page, lines.connected, 3000);
    await expect(page.locator('#disconnect')).toBeEnabled();
    await expect(page.locator('#loadFile')).toBeEnabled();
}

async function chooseMain(page) {
    await page.click('#loadFile');
    await expect(page.locator('#mainFirmware')).toBeVisible();
    await expect(page.locator('#frontFirmware')).toBeVisible();
    await expect(page.locator('#localFile')).toBeVisible();
    await page.click('#mainFirmware');
    await expect(page.locator('#program')).toBeEnabled();
    await expect(page.locator('#mainFirmware')).toBeHidden();
}

// The image file's records as byte strings, whatever its case and line ends.
function fileRecords(file) {
    return fs.readFileSync(file, 'latin1').split(/\r?\n/).filter((line) => line.length > 0).map((line) => line.toLowerCase());
}

// The unit holds the main image's records, each once and in order, and saw no bad frame.
async function expectMainImageReceived(page) {
    const received = await page.evaluate(() => {
        const unit = window.__fakeHid.unit;
        return {
            text: unit.UTF8ToString(unit._su_received_hex()),
            checksumErrors: unit._su_count(3),
            malformed: unit._su_count(4),
            refused: unit._su_count(5),
            endOfFile: unit._su_count(6),
        };
    });
    const expected = fileRecords(path.join(rootDir, 'resources/vemox_DIGI_1_33_AES.hex'));
    const got = received.text.split('\n').filter((line) => line.length > 0);
    expect(got.length).toBe(expected.length);
    expect(got).toEqual(expected);
    expect(received.checksumErrors).toBe(0);
    expect(received.malformed).toBe(0);
    expect(received.refused).toBe(0);
    expect(received.endOfFile).toBe(1);
}

module.exports = {
    rootDir,
    webDir,
    VERSION,
    ERASE,
    PROGRAM,
    lines,
    startServer,
    waitUntilReady,
    openPageAt,
    logLines,
    logHistory,
    writes,
    waitForLine,
    connect,
    chooseMain,
    expectMainImageReceived,
};
