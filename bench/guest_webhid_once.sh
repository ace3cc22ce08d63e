#!/usr/bin/env bash
# Once, not in CI (minutes under TCG): the browser page in the guest's Chromium over WebHID, onto the
# guest kernel's hidraw node of a unit on its USB bus (tools/guest/run-in-guest.sh, usbredir-unit).
# A managed policy grants the page the device, so no chooser opens; Playwright (web/tests/node_modules,
# as tools/setup/fetch-for-tests.sh installs it for the browser test) clicks Connect, Load file, Main
# firmware and Program. Prints the page's load time and the time from Program to the end of the run,
# and checks the unit's records byte for byte against the main image.
# Usage: bench/guest_webhid_once.sh [BUILD_DIR]   (after ./test: it needs build/web, web/tests/node_modules
# and the guest's kernel in .cache/guest)
set -euo pipefail

if [[ "${1:-}" == --in-guest ]]; then
    # ---- inside the guest ----
    source_dir=$2 web_dir=$3 units=$4
    # /etc is the host's, read-only: a writable /etc/chromium with the host's files and the policy.
    cp -r /etc/chromium /tmp/etc-chromium
    mount -t tmpfs tmpfs /etc/chromium
    cp -r /tmp/etc-chromium/. /etc/chromium/
    mkdir -p /etc/chromium/policies/managed
    # 04D8:003C in decimal, for the page's origin.
    echo '{"WebHidAllowDevicesForUrls":[{"devices":[{"vendor_id":1240,"product_id":60}],"urls":["http://localhost:8123"]}]}' \
        > /etc/chromium/policies/managed/webhid.json
    # The guest has no network card; the page comes over loopback, which starts down.
    ip link set lo up
    python3 -m http.server 8123 --bind 127.0.0.1 --directory "$web_dir" > /tmp/http.log 2>&1 &
    Xvfb :7 -screen 0 1024x768x24 -nolisten tcp > /tmp/xvfb.log 2>&1 &
    export DISPLAY=:7 HOME=/root
    for _ in $(seq 1 300); do xdpyinfo > /dev/null 2>&1 && break; sleep 0.2; done
    cat > /tmp/drive.js << 'JS'
const { chromium } = require(process.env.PLAYWRIGHT_DIR);
(async () => {
    const t0 = Date.now();
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: false, args: ['--no-sandbox'] });
    const page = await browser.newPage();
    page.setDefaultTimeout(900000);
    await page.goto('http://localhost:8123/');
    await page.waitForSelector('body[data-ready="1"]');
    const loaded = Date.now();
    await page.click('#connect');
    await page.waitForSelector('#loadFile:not([disabled])');
    await page.click('#loadFile');
    await page.click('#mainFirmware');
    await page.waitForSelector('#program:not([disabled])');
    const programmed = Date.now();
    await page.click('#program');
    await page.waitForFunction(() => document.getElementById('log').textContent.includes('Programming completed'));
    console.log('figure: webhid_page_load_ms=' + (loaded - t0));
    console.log('figure: webhid_program_ms=' + (Date.now() - programmed));
    console.log((await page.locator('#log').textContent()).slice(-200));
    await browser.close();
})().catch((error) => { console.error('FAIL: ' + error); process.exit(1); });
JS
    PLAYWRIGHT_DIR=$source_dir/web/tests/node_modules/playwright-core node /tmp/drive.js
    cmp "$units/WEB.hex" "$source_dir/resources/vemox_DIGI_1_33_AES.hex" && echo "ok: the unit holds the main image byte for byte"
    exit
fi

# ---- on the host ----
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath "${1:-$source_dir/build}")
[[ -f "$build/web/index.html" ]] || { echo "no page in $build/web: run ./test first" >&2; exit 1; }
[[ -d "$source_dir/web/tests/node_modules/playwright-core" ]] || { echo "no Playwright in web/tests: run tools/setup/fetch-for-tests.sh" >&2; exit 1; }
results=$build/guest-webhid
units=$results/units
rm -rf "$results"
mkdir -p "$units"
sockets=$(mktemp -d /tmp/guest-webhid.XXXXXX)
"$build/tools/usbredir/usbredir-unit" --serial WEB --out-dir "$units" "$sockets/unit" 2> "$units/unit.log" &
unit=$!
trap 'kill $unit 2> /dev/null || true; rm -rf "$sockets"' EXIT
for _ in $(seq 1 100); do [[ -S "$sockets/unit" ]] && break; sleep 0.05; done
start=$(date +%s)
status=0
"$source_dir/tools/guest/run-in-guest.sh" --results "$results" --timeout 1500 --memory 2560 --unit "$sockets/unit" \
    -- "$0" --in-guest "$source_dir" "$build/web" "$units" || status=$?
cat "$results/guest-output.txt"
echo "figure: whole_boot_s=$(($(date +%s) - start))"
exit $status
