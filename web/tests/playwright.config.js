// Debian's Chromium, headless, one test at a time: the machines running the suite have two cores.
const { defineConfig } = require('@playwright/test');

module.exports = defineConfig({
    testDir: '.',
    testMatch: '*.test.js',
    workers: 1,
    timeout: 60000,
    reporter: 'list',
    outputDir: process.env.PLAYWRIGHT_OUTPUT_DIR || 'test-results',
    use: {
        browserName: 'chromium',
        headless: true,
        launchOptions: {
            executablePath: process.env.CHROMIUM_PATH || '/usr/bin/chromium',
            args: ['--no-sandbox'],
        },
    },
});
