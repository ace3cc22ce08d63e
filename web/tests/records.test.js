// The record the page keeps of each run, as `bootloader-cli program --record` keeps it: one result line
// per run, downloaded as JSON lines and judged from outside, against the result's JSON Schema, Node's
// own SHA-256 of the image files and the test's own clock.
const { test, expect } = require('@playwright/test');
const Ajv2020 = require('ajv/dist/2020');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {
    rootDir, webDir, VERSION, ERASE, lines, startServer, openPageAt, logHistory, waitForLine, connect, chooseMain,
} = require('./page-helpers');

const schema = JSON.parse(fs.readFileSync(path.join(rootDir, 'packaging/man/bootloader-cli.result.schema.json'), 'utf8'));
const validate = new Ajv2020({ allErrors: true }).compile(schema);
const projectVersion = /^project\(bootloader VERSION ([0-9.]+)/m.exec(fs.readFileSync(path.join(rootDir, 'CMakeLists.txt'), 'utf8'))[1];
const mainImage = path.join(rootDir, 'resources/vemox_DIGI_1_33_AES.hex');
const unitName = 'Simulated boot loader';

test.use({ serviceWorkers: 'block' });

let server;
let scratch;

test.beforeAll(async () => {
    server = await startServer(webDir);
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'page-records-'));
});

test.afterAll(async () => {
    await server.close();
    fs.rmSync(scratch, { recursive: true, force: true });
});

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// What a record names an image file by, worked out here from the file itself.
function identityOf(file, name) {
    const bytes = fs.readFileSync(file);
    const records = bytes.toString('latin1').split(/\r?\n/).filter((line) => line.length > 0);
    return {
        name,
        bytes: bytes.length,
        data_records: records.filter((line) => line.slice(7, 9) === '00').length,
        sha256: sha256(bytes),
    };
}

// The page's records as a download gives them: the file's name and its lines, each parsed and valid
// against the result's schema.
async function downloadRecords(page) {
    const link = page.locator('#downloadRecords');
    await expect(link).toBeVisible();
    const download = page.waitForEvent('download');
    await link.click();
    const file = await download;
    const text = fs.readFileSync(await file.path(), 'utf8');
    expect(text.endsWith('\n')).toBe(true);
    const records = text.slice(0, -1).split('\n').map((line) => JSON.parse(line));
    for (const record of records)
        expect(validate(record), JSON.stringify(validate.errors)).toBe(true);
    return { name: file.suggestedFilename(), records };
}

// A run's times: in order, inside the test's own window, and the duration the page's monotonic clock
// measured close to the wall clock's. The margin allows for a machine whose clock is being slewed, as a
// freshly started one's often is.
function expectTimesWithin(record, from, to) {
    const started = Date.parse(record.started);
    const ended = Date.parse(record.ended);
    expect(started).toBeGreaterThanOrEqual(from);
    expect(ended).toBeGreaterThanOrEqual(started);
    expect(ended).toBeLessThanOrEqual(to);
    expect(Math.abs(record.duration_ms - (ended - started))).toBeLessThanOrEqual(50);
}

const expectedMaker = { unit: unitName, serial: '', tool_version: projectVersion, host: '' };

async function programLocalFile(page, file) {
    await page.click('#loadFile');
    const chooser = page.waitForEvent('filechooser');
    await page.click('#localFile');
    await (await chooser).setFiles(file);
    await waitForLine(page, 'Hex file ' + path.basename(file) + ' loaded successfully', 10000);
    await expect(page.locator('#program')).toBeEnabled();
    await page.click('#program');
}

// A run well under way: the progress bar at `percent` or beyond, looked at often, as the unit's
// answers come 2 ms after each request.
async function waitForProgress(page, percent) {
    await expect.poll(() => page.locator('#progress').evaluate((bar) => bar.value), { timeout: 20000, intervals: [50] })
        .toBeGreaterThanOrEqual(percent);
}

// The version answer of the connection made last (the log can still show an earlier one's).
async function waitForVersion(page, connections) {
    const versionLines = async () => (await logHistory(page)).filter((entry) => entry.line === lines.bootLoaderVersion).length;
    await expect.poll(versionLines, { timeout: 10000 }).toBe(connections);
}

test('each run leaves one record line, completed or not, and the download holds them as JSON lines', async ({ page }) => {
    test.setTimeout(60000);
    // A short image from a file: the main image's first records and an end-of-file record.
    const shortImage = path.join(scratch, 'short.hex');
    const mainLines = fs.readFileSync(mainImage, 'latin1').split('\r\n');
    fs.writeFileSync(shortImage, mainLines.slice(0, 41).join('\n') + '\n:00000001ff\n');

    const from = Date.now();
    await openPageAt(page, server.url, { answerDelayMs: 2 });
    await expect(page.locator('#downloadRecords')).toBeHidden();
    await connect(page);
    await waitForVersion(page, 1);

    await programLocalFile(page, shortImage);
    await waitForLine(page, lines.completed, 10000);
    await expect(page.locator('#program')).toBeEnabled();
    // Below the window's panel, which keeps its place.
    const panel = await page.locator('#panel').boundingBox();
    await expect(page.locator('#downloadRecords')).toBeVisible();
    expect((await page.locator('#downloadRecords').boundingBox()).y).toBeGreaterThanOrEqual(panel.y + panel.height);

    // The main image, whose unit stops answering a fifth of the way through.
    await chooseMain(page);
    await page.click('#program');
    await waitForProgress(page, 20);
    await page.evaluate((codes) => window.__fakeHid.unit._su_reset(codes), VERSION | ERASE);
    await waitForLine(page, lines.noResponse, 20000);
    const to = Date.now();

    const { name, records } = await downloadRecords(page);
    expect(name).toMatch(/\.jsonl$/);
    // Made in the page, as JSON lines.
    const link = page.locator('#downloadRecords');
    expect(await link.getAttribute('href')).toMatch(/^blob:/);
    expect(await link.evaluate(async (a) => (await (await fetch(a.href)).blob()).type)).toBe('application/x-ndjson');
    expect(records.length).toBe(2);
    const [short, main] = records;

    expect(short).toMatchObject({
        event: 'result', ...expectedMaker, status: 0, reason: 'completed', message: lines.completed,
        unit_state: 'programmed', acknowledged: 42, total: 42, boot_loader_version: '1.5', repeated_requests: 0,
    });
    expect(short.image).toEqual(identityOf(shortImage, 'short.hex'));
    expectTimesWithin(short, from, to);

    expect(main).toMatchObject({
        event: 'result', ...expectedMaker, status: 4, reason: 'no_response', message: lines.noResponse,
        unit_state: 'partly_programmed', total: 4320, boot_loader_version: '1.5',
        // The unanswered program request went out three times.
        repeated_requests: 2,
    });
    expect(main.acknowledged).toBeGreaterThan(0);
    expect(main.acknowledged).toBeLessThan(main.total);
    expect(main.image).toEqual(identityOf(mainImage, 'main'));
    expectTimesWithin(main, from, to);
    expect(Date.parse(main.started)).toBeGreaterThanOrEqual(Date.parse(short.ended));
    // The page's clock: milliseconds since it was opened.
    expect(main.t).toBeGreaterThan(short.t);
    expect(main.t).toBeLessThanOrEqual(to - from);
});

test('a run ended by Disconnect is interrupted and one ended by an unplug is unplugged, each with what the unit holds', async ({ page }) => {
    const from = Date.now();
    await openPageAt(page, server.url, { answerDelayMs: 2 });
    for (let run = 0; run < 2; ++run) {
        await connect(page);
        await waitForVersion(page, run + 1);
        await chooseMain(page);
        await page.click('#program');
        await waitForProgress(page, 5);
        if (run === 0)
            await page.click('#disconnect');
        else
            await page.evaluate(() => window.__fakeHid.unplug());
        await waitForLine(page, lines.disconnected, 10000);
    }
    const to = Date.now();

    const { records } = await downloadRecords(page);
    expect(records.map((record) => [record.reason, record.status, record.message])).toEqual([
        ['interrupted', 130, lines.disconnected],
        ['unplugged', 7, lines.disconnected],
    ]);
    for (const record of records) {
        expect(record).toMatchObject({ ...expectedMaker, unit_state: 'partly_programmed', total: 4320, boot_loader_version: '1.5' });
        expect(record.acknowledged).toBeGreaterThan(0);
        expect(record.acknowledged).toBeLessThan(record.total);
        expect(record.image).toEqual(identityOf(mainImage, 'main'));
        expectTimesWithin(record, from, to);
    }
    expect(Date.parse(records[1].started)).toBeGreaterThanOrEqual(Date.parse(records[0].ended));
});
