// The page in Chromium against a fake WebHID unit answered by the simulated unit's model.
const { test, expect } = require('@playwright/test');
const {
    webDir, VERSION, ERASE, PROGRAM, lines, startServer, openPageAt, logLines, logHistory, writes, waitForLine, connect,
    chooseMain, expectMainImageReceived,
} = require('./page-helpers');

const disconnectedLine = lines.disconnected;
const unableLine = lines.unable;
const noResponseLine = lines.noResponse;
const completedLine = lines.completed;

// The window's behaviour and timing alone: no service worker installing the page's files beside the
// run on a first visit (app.test.js tests the page under its service worker).
test.use({ serviceWorkers: 'block' });

let server;

test.beforeAll(async () => {
    server = await startServer(webDir);
});

test.afterAll(async () => {
    await server.close();
});

const openPage = (page, options) => openPageAt(page, server.url, options);

function gaps(list) {
    return list.slice(1).map((write, i) => write.at - list[i].at);
}

// The window's log: its own lines at once, the unit's status lines through a one-line mailbox that each
// 50 ms tick empties, so a fast unit's lines replace one another and only the latest of a tick is shown.
test('the whole main image reaches the unit byte for byte in full-length reports, and the log gives the window\'s lines in order, at most one status line a tick', async ({ page }) => {
    await openPage(page);
    await expect(page.locator('#program')).toBeDisabled();
    await connect(page);
    await waitForLine(page, lines.bootLoaderVersion, 3000);
    await chooseMain(page);

    const started = Date.now();
    await page.click('#program');
    await waitForLine(page, completedLine, 45000);
    const runMs = Date.now() - started;
    test.info().annotations.push({ type: 'whole main run', description: runMs + ' ms' });
    console.log('whole main run in the browser: ' + runMs + ' ms');

    await expectMainImageReceived(page);

    const sent = await writes(page);
    expect(sent.filter((write) => write.length !== 128)).toEqual([]);
    expect(sent.filter((write) => write.reportId !== 0)).toEqual([]);
    expect(await page.locator('#progress').evaluate((bar) => bar.value)).toBe(100);

    await page.waitForTimeout(200);
    const history = await logHistory(page);
    const shown = history.map((entry) => entry.line);
    expect(shown.slice(0, 4)).toEqual([lines.connected, lines.bootLoaderVersion, lines.mainLoaded, lines.programming]);
    expect(shown[shown.length - 1]).toBe(completedLine);
    const status = history.slice(4);
    const percents = status.slice(0, -1).filter((entry) => entry.line !== lines.erased).map((entry) => {
        const match = /^Programming progress: (\d+)%$/.exec(entry.line);
        expect(match, entry.line).not.toBeNull();
        return Number(match[1]);
    });
    expect(percents.filter((percent, i) => i > 0 && percent <= percents[i - 1])).toEqual([]);
    expect(new Set(status.map((entry) => entry.batch)).size).toBe(status.length);
});

test('with no unit the connection gives up after two seconds with the window\'s line', async ({ page }) => {
    await openPage(page, { present: false });
    const started = Date.now();
    await page.click('#connect');
    await expect(page.locator('#disconnect')).toBeVisible();
    await expect(page.locator('#disconnect')).toBeDisabled();
    await waitForLine(page, unableLine, 5000);
    const elapsed = Date.now() - started;
    expect(elapsed).toBeGreaterThanOrEqual(1900);
    expect(elapsed).toBeLessThan(3500);
    await expect(page.locator('#connect')).toBeVisible();
    await expect(page.locator('#connect')).toBeEnabled();
    await expect(page.locator('#disconnect')).toBeHidden();
    await expect(page.locator('#loadFile')).toBeDisabled();
    expect(await logLines(page)).toEqual([unableLine]);
});

test('an unanswered version request is sent 30 times about 200 ms apart, then no response', async ({ page }) => {
    await openPage(page, { answeredCodes: ERASE | PROGRAM });
    await connect(page);
    await waitForLine(page, noResponseLine, 15000);
    await page.waitForTimeout(500);
    const sent = await writes(page);
    expect(sent.map((write) => write.code)).toEqual(new Array(30).fill(1));
    const between = gaps(sent);
    console.log('version retry gaps: ' + Math.min(...between).toFixed(1) + '–' + Math.max(...between).toFixed(1) + ' ms');
    test.info().annotations.push({ type: 'retry gaps', description: Math.min(...between).toFixed(1) + '–' + Math.max(...between).toFixed(1) + ' ms' });
    // The core waits until its whole-millisecond clock is past 200 ms after the write it queued; the fake
    // stamps each report when the page hands it to WebHID, which on a loaded machine lags the core's
    // write by a few milliseconds that vary from write to write (one gap measured 195.8 ms). A lag
    // shortens one gap and lengthens the next, so the mean over the 29 gaps holds the spacing to
    // within a fraction of a millisecond, and each gap to within the lag. A loaded machine also holds
    // back a browser timer now and then (one gap of 287 ms while a guest kernel ran beside the test),
    // so the typical gap is held closely and the longest only far from a second spacing.
    const mean = (sent[sent.length - 1].at - sent[0].at) / between.length;
    const median = [...between].sort((a, b) => a - b)[Math.floor(between.length / 2)];
    expect(mean).toBeGreaterThanOrEqual(199.5);
    expect(median).toBeLessThan(215);
    expect(Math.min(...between)).toBeGreaterThanOrEqual(185);
    expect(Math.max(...between)).toBeLessThan(390);
    expect((await logLines(page)).slice(-1)).toEqual([noResponseLine]);
});

// As the window's first try, which is spaced from the end of its write: a request still on its way
// to the unit cannot have been answered yet.
test('after a write that takes a second, the first retry still waits 200 ms', async ({ page }) => {
    await openPage(page, { answeredCodes: ERASE | PROGRAM, writeSettlesAfterMs: 1000 });
    await connect(page);
    await expect.poll(async () => (await writes(page)).length, { timeout: 5000 }).toBeGreaterThanOrEqual(3);
    const sent = (await writes(page)).slice(0, 3);
    expect(sent.map((write) => write.code)).toEqual([1, 1, 1]);
    const [first, second] = gaps(sent);
    // Stamps lag the core's writes by a few milliseconds, as in the test above.
    expect(first).toBeGreaterThanOrEqual(1000 + 185);
    expect(first).toBeLessThan(1000 + 390);
    // Never two writes at once: the second retry, due while the first was on its way, waits for it.
    expect(second).toBeGreaterThanOrEqual(985);
});

test('an unanswered erase request is sent 3 times 5 s apart, then no response', async ({ page }) => {
    test.setTimeout(60000);
    await openPage(page, { answeredCodes: VERSION | PROGRAM });
    await connect(page);
    await waitForLine(page, 'Bootloader Firmware Version: 1.5', 3000);
    await chooseMain(page);
    await page.click('#program');
    await waitForLine(page, noResponseLine, 20000);
    await page.waitForTimeout(300);
    const erases = (await writes(page)).filter((write) => write.code !== 1);
    expect(erases.map((write) => write.code)).toEqual([2, 2, 2]);
    for (const gap of gaps(erases)) {
        // As for the version request: the fake's stamps lag the core's writes by a few milliseconds.
        expect(gap).toBeGreaterThanOrEqual(4985);
        expect(gap).toBeLessThan(5300);
    }
    expect((await logLines(page)).slice(-1)).toEqual([noResponseLine]);
});

test('an unplug mid-run ends the connection at once', async ({ page }) => {
    await openPage(page, { answerDelayMs: 2 });
    await connect(page);
    await chooseMain(page);
    await page.click('#program');
    await waitForLine(page, 'Programming progress: 30%', 20000);
    const countAtUnplug = await page.evaluate(() => {
        window.__fakeHid.unplug();
        return window.__fakeHid.writes.length;
    });
    await expect.poll(async () => (await logLines(page)).slice(-1)[0], { timeout: 1000 }).toBe(disconnectedLine);
    await expect(page.locator('#connect')).toBeVisible();
    await expect(page.locator('#disconnect')).toBeHidden();
    await expect(page.locator('#loadFile')).toBeDisabled();
    await expect(page.locator('#program')).toBeDisabled();
    await page.waitForTimeout(600);
    expect((await writes(page)).length).toBe(countAtUnplug);
    expect((await logLines(page)).slice(-1)).toEqual([disconnectedLine]);
    expect(await page.evaluate(() => window.__fakeHid.unit._su_count(6))).toBe(0);
});

test('a broken local file shows its faults, disables Program and is never sent', async ({ page }) => {
    await openPage(page);
    await connect(page);
    await waitForLine(page, 'Bootloader Firmware Version: 1.5', 3000);
    await chooseMain(page);

    // A data record with a wrong checksum and no end-of-file record.
    const broken = ':10000000000102030405060708090A0B0C0D0E0F00\n';
    await page.click('#loadFile');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#localFile');
    await (await chooser).setFiles({ name: 'broken.hex', mimeType: 'text/plain', buffer: Buffer.from(broken) });
    await expect.poll(async () => (await logLines(page)).slice(-1)[0], { timeout: 3000 }).toMatch(/^broken\.hex: not a valid image \(\d+ faults?\)$/);
    await expect(page.locator('#program')).toBeDisabled();

    const lines = await logLines(page);
    const faultLines = lines.filter((line) => /^broken\.hex(:\d+)?: /.test(line) && !/not a valid image/.test(line));
    expect(faultLines.some((line) => line.startsWith('broken.hex:1: '))).toBe(true);
    const count = Number(/\((\d+) faults?\)$/.exec(lines[lines.length - 1])[1]);
    expect(faultLines.length).toBe(count);
    expect(lines.some((line) => /loaded successfully/.test(line) && line.includes('broken.hex'))).toBe(false);

    await page.waitForTimeout(500);
    expect((await writes(page)).map((write) => write.code)).toEqual([1]);
});

test('a write the unit never takes keeps the only write in flight and Disconnect still ends it', async ({ page }) => {
    await openPage(page, { blockWrites: true });
    await connect(page);
    await page.waitForTimeout(1500);
    expect((await writes(page)).length).toBe(1);
    await page.click('#disconnect');
    expect((await logLines(page)).slice(-1)).toEqual([disconnectedLine]);
    await expect(page.locator('#connect')).toBeVisible();
});

test('without WebHID the page says so and Connect is disabled', async ({ page }) => {
    await openPage(page, { noHid: true });
    await expect(page.locator('#support')).toBeVisible();
    await expect(page.locator('#support')).toContainText('WebHID');
    await expect(page.locator('#support')).toContainText('Chrome');
    await expect(page.locator('#connect')).toBeDisabled();
    await expect(page.locator('#loadFile')).toBeDisabled();
});
