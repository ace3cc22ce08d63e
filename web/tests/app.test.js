// The page as an installed app: what Chromium needs to install it, its use without a network, and a
// new release taking over from the old one.
const { test, expect } = require('@playwright/test');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');
const {
    rootDir, webDir, lines, startServer, waitUntilReady, openPageAt, connect, chooseMain, waitForLine,
    expectMainImageReceived,
} = require('./page-helpers');

// The project's one version, as the top-level CMakeLists.txt writes it.
const projectVersion = /^project\(bootloader VERSION ([0-9.]+)/m.exec(fs.readFileSync(path.join(rootDir, 'CMakeLists.txt'), 'utf8'))[1];

// The release a built page's service worker names: its cache and its files with their SHA-256.
function releaseOf(folder) {
    const worker = fs.readFileSync(path.join(folder, 'sw.js'), 'utf8');
    const files = {};
    for (const [, name, sum] of worker.matchAll(/^ {4}"([^"]+)": "([0-9a-f]{64})",$/gm))
        files[name] = sum;
    return { cache: /^const CACHE = '([^']+)';$/m.exec(worker)[1], files };
}

const sha256 = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

// A controlled page: the service worker has taken every file and answers the page's requests.
async function waitUntilKept(page) {
    await expect.poll(() => page.evaluate(() => navigator.serviceWorker.controller !== null), { timeout: 10000 }).toBe(true);
}

let scratch;

test.beforeAll(() => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'page-release-'));
});

test.afterAll(() => {
    fs.rmSync(scratch, { recursive: true, force: true });
});

// Chromium does not install from an incognito profile, which every test's own context is: this one
// runs in a profile of its own on disk.
test('Chromium finds the page installable, and it names the tool, its version and the first step', async ({ playwright, launchOptions }) => {
    const server = await startServer(webDir);
    const context = await playwright.chromium.launchPersistentContext(path.join(scratch, 'profile'), launchOptions);
    try {
        const page = await context.newPage();
        await openPageAt(page, server.url);
        // What an installed app's window shows first: the tool, its version and the first step.
        await expect(page.locator('h1')).toHaveText('bootloader ' + projectVersion);
        await expect(page.locator('#howto')).toContainText('boot-loader mode');
        await expect(page.locator('#howto')).toContainText('Connect');
        await expect(page.locator('#support')).toBeHidden();
        const howto = await page.locator('#howto').boundingBox();
        expect(howto.y + howto.height).toBeLessThanOrEqual((await page.locator('#connect').boundingBox()).y);

        await waitUntilKept(page);
        const session = await context.newCDPSession(page);
        const { installabilityErrors } = await session.send('Page.getInstallabilityErrors');
        expect(installabilityErrors).toEqual([]);
        const manifest = await session.send('Page.getAppManifest');
        expect(manifest.errors).toEqual([]);
        expect(manifest.url).toBe(server.url + 'manifest.webmanifest');
    } finally {
        await context.close();
        await server.close();
    }
});

test('after one visit the page and a whole main run work with the network off', async ({ page, context }) => {
    test.setTimeout(90000);
    const server = await startServer(webDir);
    await openPageAt(page, server.url);
    await waitUntilKept(page);
    // No server and no network: whatever the page gets now comes from what it kept.
    await server.close();
    await context.setOffline(true);
    const fromNetwork = [];
    const failed = [];
    page.on('response', (response) => {
        if (!response.fromServiceWorker())
            fromNetwork.push(response.url());
    });
    page.on('requestfailed', (request) => failed.push(request.url()));
    await page.reload();
    await waitUntilReady(page);
    await expect(page.locator('h1')).toHaveText('bootloader ' + projectVersion);

    await connect(page);
    await waitForLine(page, lines.bootLoaderVersion, 3000);
    await chooseMain(page);
    await page.click('#program');
    await waitForLine(page, lines.completed, 45000);
    await expectMainImageReceived(page);
    expect(fromNetwork).toEqual([]);
    expect(failed).toEqual([]);
});

// A built page's release (its service worker and the files it names) copied into a folder of its own.
function copyRelease(from, to) {
    for (const name of [...Object.keys(releaseOf(from).files), 'sw.js']) {
        fs.mkdirSync(path.dirname(path.join(to, name)), { recursive: true });
        fs.copyFileSync(path.join(from, name), path.join(to, name));
    }
    return to;
}

// The next release as the build would make it: the page with another version, its worker rewritten
// by the build's own script over the same files.
function nextRelease(from, to, version) {
    copyRelease(from, to);
    const index = path.join(to, 'index.html');
    const text = fs.readFileSync(index, 'utf8');
    expect(text).toContain('>' + projectVersion + '<');
    fs.writeFileSync(index, text.replace('>' + projectVersion + '<', '>' + version + '<'));
    const run = spawnSync('cmake', [
        '-DDIR=' + to, '-DFILES=' + Object.keys(releaseOf(from).files).join(';'), '-DVERSION=' + version,
        '-DTEMPLATE=' + path.join(rootDir, 'web/sw.js.in'), '-DOUT=' + path.join(to, 'sw.js'),
        '-P', path.join(rootDir, 'web/ServiceWorker.cmake'),
    ], { encoding: 'utf8' });
    expect(run.stderr).toBe('');
    expect(run.status).toBe(0);
    return to;
}

// What the page gets for each of its release's files, and which caches hold which files.
const seenByPage = (page, names) => page.evaluate(async (list) => {
    const hex = (buffer) => Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');
    const served = {};
    for (const name of list)
        served[name] = hex(await crypto.subtle.digest('SHA-256', await (await fetch(name)).arrayBuffer()));
    const kept = {};
    for (const cacheName of await caches.keys()) {
        const cache = await caches.open(cacheName);
        kept[cacheName] = {};
        for (const request of await cache.keys())
            kept[cacheName][new URL(request.url).pathname.slice(1)] = hex(await crypto.subtle.digest('SHA-256', await (await cache.match(request)).arrayBuffer()));
    }
    return { served, kept };
}, names);

// Tries the server's service worker now, as the browser does on a visit, and says how that went.
const tryUpdate = (page) => page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration.update();
    const worker = registration.installing || registration.waiting;
    if (worker === null)
        return 'no new worker';
    await new Promise((resolve) => {
        const settled = () => worker.state === 'redundant' || worker.state === 'activated';
        if (settled())
            resolve();
        worker.addEventListener('statechange', () => settled() && resolve());
    });
    return worker.state;
});

test('a new build replaces the old release on the next visit and the page never holds files of two', async ({ page }) => {
    const nextVersion = projectVersion + '-next';
    const oldBuild = copyRelease(webDir, path.join(scratch, 'old'));
    const newBuild = nextRelease(oldBuild, path.join(scratch, 'new'), nextVersion);
    // A server half-way through an upload: the new worker is there, the other files are still the old ones.
    const halfUploaded = copyRelease(oldBuild, path.join(scratch, 'half'));
    fs.copyFileSync(path.join(newBuild, 'sw.js'), path.join(halfUploaded, 'sw.js'));
    const names = Object.keys(releaseOf(oldBuild).files);
    const sums = (folder) => Object.fromEntries(names.map((name) => [name, sha256(path.join(folder, name))]));
    const oldCache = releaseOf(oldBuild).cache;
    const newCache = releaseOf(newBuild).cache;
    expect(newCache).not.toBe(oldCache);

    const server = await startServer(oldBuild);
    try {
        await openPageAt(page, server.url);
        await waitUntilKept(page);
        expect(await seenByPage(page, names)).toEqual({ served: sums(oldBuild), kept: { [oldCache]: sums(oldBuild) } });

        server.serve(halfUploaded);
        expect(await tryUpdate(page)).toBe('redundant');
        await page.reload();
        await waitUntilReady(page);
        await expect(page.locator('h1')).toHaveText('bootloader ' + projectVersion);
        expect(await seenByPage(page, names)).toEqual({ served: sums(oldBuild), kept: { [oldCache]: sums(oldBuild) } });

        server.serve(newBuild);
        await page.goto(server.url);
        await expect(page.locator('h1')).toHaveText('bootloader ' + nextVersion, { timeout: 15000 });
        await waitUntilReady(page);
        // From here the server has nothing: what the page gets is what it kept.
        server.serve(path.join(scratch, 'nothing'));
        expect(await seenByPage(page, names)).toEqual({ served: sums(newBuild), kept: { [newCache]: sums(newBuild) } });

        // A release that arrives while the page is in use (connected, around a run) waits for the next
        // visit: the page is not reloaded under the technician.
        server.serve(nextRelease(oldBuild, path.join(scratch, 'later'), projectVersion + '-later'));
        await page.evaluate(() => { window.loadedOnce = true; });
        await connect(page);
        await chooseMain(page);
        await page.click('#program');
        expect(await tryUpdate(page)).toBe('activated');
        await waitForLine(page, lines.completed, 45000);
        await expectMainImageReceived(page);
        expect(await page.evaluate(() => window.loadedOnce)).toBe(true);
        await expect(page.locator('h1')).toHaveText('bootloader ' + nextVersion);
    } finally {
        await server.close();
    }
});
