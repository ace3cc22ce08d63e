// axe-core's rules on the page in each state a technician sees: at rest, while programming, after a
// failure and in a browser without WebHID; and what axe cannot judge: the log announced, controls named.
const { test, expect } = require('@playwright/test');
const { webDir, lines, startServer, openPageAt, connect, chooseMain, waitForLine } = require('./page-helpers');

const axePath = require.resolve('axe-core/axe.min.js');

let server;

test.beforeAll(async () => {
    server = await startServer(webDir);
});

test.afterAll(async () => {
    await server.close();
});

async function expectNoViolations(page) {
    if (await page.evaluate(() => window.axe === undefined))
        await page.addScriptTag({ path: axePath });
    const found = await page.evaluate(async () => (await window.axe.run(document)).violations);
    expect(found.map((rule) => ({ rule: rule.id, nodes: rule.nodes.map((node) => node.target.join(' ') + ': ' + node.failureSummary) }))).toEqual([]);
}

test('axe finds no violations at rest, while programming and after the unit is pulled out', async ({ page }) => {
    await openPageAt(page, server.url, { answerDelayMs: 2 });
    await expectNoViolations(page);

    await connect(page);
    await chooseMain(page);
    await page.click('#program');
    await waitForLine(page, 'Programming progress: 10%', 20000);
    await expectNoViolations(page);
    // Still programming when axe was done.
    await expect(page.locator('#log')).not.toContainText(lines.completed);

    await page.evaluate(() => window.__fakeHid.unplug());
    await waitForLine(page, lines.disconnected, 1000);
    await expectNoViolations(page);
});

test('after a failed connection axe finds no violations, the log is announced and each control named', async ({ page }) => {
    await openPageAt(page, server.url, { present: false });
    const log = page.getByRole('log');
    await expect(log).toHaveCount(1);
    await expect(log).toHaveAttribute('aria-live', 'polite');
    await page.getByRole('button', { name: 'Connect' }).click();
    await expect(log).toContainText(lines.unable, { timeout: 5000 });
    await expectNoViolations(page);
    for (const name of ['Connect', 'Load file', 'Program'])
        await expect(page.getByRole('button', { name })).toBeVisible();
    await expect(page.getByRole('progressbar')).toHaveAccessibleName(/\S/);
});

test('without WebHID axe finds no violations', async ({ page }) => {
    await openPageAt(page, server.url, { noHid: true });
    await expect(page.locator('#support')).toBeVisible();
    await expectNoViolations(page);
});
