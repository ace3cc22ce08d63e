// The browser page's picture for the docs: the real page from the built folder, in Debian's Chromium,
// programming the fake WebHID unit that the browser tests use (web/tests), taken once the run has
// completed. Uses the tests' pinned Playwright, so nothing is fetched.
// Usage: node page-picture.js OUTPUT.png   (ROOT_DIR: the source tree; WEB_BUILD_DIR: the built page)
'use strict';
const path = require('path');

const rootDir = process.env.ROOT_DIR || path.resolve(__dirname, '../..');
const testsDir = path.join(rootDir, 'web/tests');
process.env.ROOT_DIR = rootDir;
process.env.WEB_BUILD_DIR = process.env.WEB_BUILD_DIR || path.join(rootDir, 'build/web');
// The tests' helpers read the built page when they load, so only after the variables above.
const helpers = require(path.join(testsDir, 'page-helpers.js'));
const { chromium } = require(require.resolve('@playwright/test', { paths: [testsDir] }));

const output = process.argv[2];
if (!output) {
    console.error('usage: node page-picture.js OUTPUT.png');
    process.exit(2);
}

// Waits for a condition in the page; a timeout names what did not appear and what the log showed.
async function waitFor(page, what, condition, argument, seconds) {
    try {
        await page.waitForFunction(condition, argument, { timeout: seconds * 1000, polling: 50 });
    } catch (error) {
        const shown = await page.locator('#log div').allTextContents().catch(() => []);
        throw new Error(`the page: no ${what} within ${seconds} s; its log: ${JSON.stringify(shown)}`);
    }
}

const lastLineIs = (line) => {
    const rows = document.querySelectorAll('#log div');
    return rows.length > 0 && rows[rows.length - 1].textContent === line;
};
const enabled = (id) => {
    const element = document.getElementById(id);
    return element !== null && !element.hidden && !element.disabled;
};

async function main() {
    const server = await helpers.startServer(helpers.webDir);
    const browser = await chromium.launch({
        executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
        args: ['--no-sandbox'],
        headless: true,
    });
    try {
        // The width of the page's own layout (600 px panel and its 20 px margins); the height follows it.
        const context = await browser.newContext({
            viewport: { width: 640, height: 480 },
            deviceScaleFactor: 1,
            serviceWorkers: 'block',
        });
        const page = await context.newPage();
        // A unit a little slower than the fake's own pace, so that every tenth of the run reaches the log
        // (the page shows the latest status line of each 50 ms tick) and the picture is the same each time.
        await helpers.openPageAt(page, server.url, { answerDelayMs: 2 });

        await page.click('#connect');
        await waitFor(page, `"${helpers.lines.bootLoaderVersion}"`, lastLineIs, helpers.lines.bootLoaderVersion, 10);
        await waitFor(page, 'enabled Load file', enabled, 'loadFile', 5);
        await page.click('#loadFile');
        await waitFor(page, 'Main firmware button', enabled, 'mainFirmware', 5);
        await page.click('#mainFirmware');
        await waitFor(page, 'enabled Program', enabled, 'program', 5);
        await page.click('#program');
        await waitFor(page, `"${helpers.lines.completed}"`, lastLineIs, helpers.lines.completed, 90);
        await waitFor(page, 'Download records link', () => !document.getElementById('downloadRecords').hidden, null, 5);
        await waitFor(page, 'full progress bar', () => document.getElementById('progress').value === 100, null, 5);

        // A picture of the page as it rests: no pointer over a button, nothing focused.
        await page.mouse.move(0, 0);
        await page.evaluate(() => document.activeElement && document.activeElement.blur());
        await page.screenshot({ path: output, fullPage: true, animations: 'disabled', caret: 'hide' });
    } finally {
        await browser.close();
        await server.close();
    }
}

main().catch((error) => {
    console.error('FAIL: ' + error.message);
    process.exit(1);
});
