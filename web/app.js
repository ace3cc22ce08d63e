'use strict';
// The page's side of the boot loader link: WebHID, timers and buttons. Every log line and every
// record line comes from the WebAssembly core (bootcore.js); this file only moves reports, time and
// clicks to it, and keeps the record lines for download.
(function () {
    const LOG_LINES = 10;
    const CONNECTING = 1;
    const CONNECTED = 2;

    const byId = (id) => document.getElementById(id);
    const ui = {
        support: byId('support'),
        connect: byId('connect'),
        disconnect: byId('disconnect'),
        loadFile: byId('loadFile'),
        program: byId('program'),
        mainFirmware: byId('mainFirmware'),
        frontFirmware: byId('frontFirmware'),
        localFile: byId('localFile'),
        fileInput: byId('fileInput'),
        log: byId('log'),
        progress: byId('progress'),
        downloadRecords: byId('downloadRecords'),
    };

    let core = null;
    let device = null;
    let outputLength = 0;
    let writeInFlight = false;
    let stepTimer = null;
    let state = 0;
    let buffer = 0;
    const bufferSize = 512;
    const lines = [];
    // One line per run since the page was opened, as `bootloader-cli program --record` keeps them.
    const records = [];
    let recordsUrl = null;

    function show(element, visible) { element.hidden = !visible; }

    function addLine(text) {
        lines.push(text);
        if (lines.length > LOG_LINES)
            lines.shift();
        ui.log.replaceChildren(...lines.map((line, i) => {
            const row = document.createElement('div');
            row.style.top = (8 + 18 * i) + 'px';
            row.textContent = line;
            return row;
        }));
    }

    // The download holds every record kept so far: JSON lines, made here, with no server.
    function keepRecords() {
        const before = records.length;
        for (let p = core._bc_next_record(); p !== 0; p = core._bc_next_record())
            records.push(core.UTF8ToString(p));
        if (records.length === before)
            return;
        if (recordsUrl !== null)
            URL.revokeObjectURL(recordsUrl);
        recordsUrl = URL.createObjectURL(new Blob(records.map((line) => line + '\n'), { type: 'application/x-ndjson' }));
        ui.downloadRecords.href = recordsUrl;
        ui.downloadRecords.hidden = false;
    }

    function drain() {
        for (let p = core._bc_next_log_line(); p !== 0; p = core._bc_next_log_line())
            addLine(core.UTF8ToString(p));
        keepRecords();
        while (core._bc_next_event()) {
            const kind = core.UTF8ToString(core._bc_event_kind());
            const acknowledged = core._bc_event_acknowledged();
            const total = core._bc_event_total();
            if (kind === 'progress' && total > 0)
                ui.progress.value = Math.floor((100 * acknowledged) / total);
            else if (kind === 'completed')
                ui.progress.value = 100;
        }
    }

    function setClock() { core._bc_set_clock(performance.now(), Date.now()); }

    // Calls `call` with `text` as a C string in the core's memory.
    function withText(text, call) {
        const bytes = new TextEncoder().encode(text + '\0');
        const pointer = core._malloc(bytes.length);
        core.HEAPU8.set(bytes, pointer);
        try {
            return call(pointer);
        } finally {
            core._free(pointer);
        }
    }

    // The worker's step: receive and transmit, then the next report out and the next deadline.
    // While a write is in flight the worker is blocked, as the desktop worker is in its write.
    function step() {
        if (stepTimer !== null) {
            clearTimeout(stepTimer);
            stepTimer = null;
        }
        if (writeInFlight || device === null)
            return;
        setClock();
        core._bc_step();
        sendNext();
        drain();
        if (writeInFlight)
            return;
        const wait = core._bc_next_deadline_ms();
        if (wait >= 0)
            stepTimer = setTimeout(step, wait);
    }

    function sendNext() {
        const length = core._bc_take_report(buffer, bufferSize);
        if (length < 0 || device === null)
            return;
        // Padded to the unit's output report length: Linux writes what it is given, macOS refuses
        // any other size.
        const report = new Uint8Array(outputLength);
        report.set(core.HEAPU8.subarray(buffer, buffer + Math.min(length, outputLength)));
        writeInFlight = true;
        const target = device;
        // Sent or refused, the write has ended: the first try's retry spacing runs from here.
        target.sendReport(0, report).catch(() => {}).then(() => {
            if (target !== device)
                return;
            writeInFlight = false;
            setClock();
            core._bc_report_written();
            step();
        });
    }

    function onInputReport(event) {
        const data = new Uint8Array(event.data.buffer, event.data.byteOffset, event.data.byteLength);
        const length = Math.min(data.length, bufferSize);
        core.HEAPU8.set(data.subarray(0, length), buffer);
        core._bc_feed_report(buffer, length);
        step();
    }

    function outputReportLength(hid) {
        let longest = 0;
        for (const collection of hid.collections || []) {
            for (const report of collection.outputReports || []) {
                let bits = 0;
                for (const item of report.items || [])
                    bits += item.reportSize * item.reportCount;
                longest = Math.max(longest, bits / 8);
            }
        }
        return longest;
    }

    function releaseDevice() {
        const old = device;
        device = null;
        writeInFlight = false;
        if (stepTimer !== null) {
            clearTimeout(stepTimer);
            stepTimer = null;
        }
        if (old !== null) {
            old.removeEventListener('inputreport', onInputReport);
            if (old.opened)
                old.close().catch(() => {});
        }
    }

    function showDisconnected() {
        ui.connect.hidden = false;
        ui.connect.disabled = false;
        ui.disconnect.hidden = true;
        ui.loadFile.disabled = true;
        ui.program.disabled = true;
    }

    async function chooseDevice() {
        const ids = { vendorId: core._bc_vendor_id(), productId: core._bc_product_id() };
        const filters = [ids];
        const matches = (d) => d.vendorId === ids.vendorId && d.productId === ids.productId;
        const granted = (await navigator.hid.getDevices()).filter(matches);
        if (granted.length > 0)
            return granted[0];
        const chosen = await navigator.hid.requestDevice({ filters });
        return chosen.length > 0 ? chosen[0] : null;
    }

    async function connect() {
        ui.connect.hidden = true;
        ui.disconnect.hidden = false;
        ui.disconnect.disabled = true;
        setClock();
        if (!core._bc_connect_begin())
            return;
        state = CONNECTING;
        let chosen = null;
        try {
            chosen = await chooseDevice();
            if (chosen === null)
                return; // the watchdog reports it
            const length = outputReportLength(chosen);
            if (length < core._bc_longest_report()) {
                ui.support.textContent = 'This unit\'s output report (' + length + ' bytes) is shorter than the '
                    + 'longest request (' + core._bc_longest_report() + ' bytes); it cannot be programmed from here.';
                ui.support.hidden = false;
                return;
            }
            if (!chosen.opened)
                await chosen.open();
            setClock();
            if (state !== CONNECTING || !withText(chosen.productName || '', core._bc_connect_opened)) {
                chosen.close().catch(() => {});
                return;
            }
            device = chosen;
            outputLength = length;
            device.addEventListener('inputreport', onInputReport);
        } catch (error) {
            // A refused or failed open: the watchdog reports it as the window does.
            console.warn('Connect:', error);
        }
    }

    // Disconnect, or the unit unplugged: the run under way ends with either reason.
    function disconnect(unplugged) {
        setClock();
        core._bc_close(unplugged ? 1 : 0);
        releaseDevice();
        state = 0;
        showDisconnected();
        drain();
    }

    // The window's 50 ms tick: log line, events, version request and connection watchdog.
    function tick() {
        setClock();
        const before = state;
        state = core._bc_tick();
        if (before === CONNECTING && state === CONNECTED) {
            ui.disconnect.disabled = false;
            ui.loadFile.disabled = false;
        } else if (before === CONNECTING && state !== CONNECTING) {
            releaseDevice();
            showDisconnected();
        }
        drain();
        // From the open on: the version request goes out on the tick that shows "Device connected",
        // which can come before the watchdog's verdict.
        if (device !== null)
            step();
    }

    function showChoices(visible) {
        for (const button of [ui.mainFirmware, ui.frontFirmware, ui.localFile]) {
            button.hidden = !visible;
            button.disabled = !visible;
        }
    }

    function loadBuiltIn(which) {
        showChoices(false);
        if (core._bc_load_builtin(which))
            ui.program.disabled = false;
        drain();
    }

    async function loadLocalFile(file) {
        const bytes = new Uint8Array(await file.arrayBuffer());
        const textPointer = core._malloc(Math.max(bytes.length, 1));
        core.HEAPU8.set(bytes, textPointer);
        const loaded = withText(file.name, (namePointer) => core._bc_load_file(namePointer, textPointer, bytes.length));
        core._free(textPointer);
        ui.program.disabled = !loaded;
        drain();
    }

    function program() {
        ui.progress.value = 0;
        setClock();
        core._bc_start_programming();
        drain();
        step();
    }

    function webHidMissing() {
        if (!window.isSecureContext)
            return 'This page is not a secure context: open it over https or from localhost to reach the unit.';
        if (!('hid' in navigator))
            return 'This browser has no WebHID: use Chrome or Edge (desktop) to program the unit.';
        return null;
    }

    // The page's files are kept by sw.js for use without a network. A new release takes over on the
    // next visit; an untouched page then shows it at once, while a page in use carries on with its own
    // release, already loaded, until the visit after.
    function keepForOffline() {
        if (!('serviceWorker' in navigator))
            return;
        const updating = navigator.serviceWorker.controller !== null;
        navigator.serviceWorker.addEventListener('controllerchange', () => {
            if (updating && state === 0 && lines.length === 0)
                location.reload();
        });
        navigator.serviceWorker.register('sw.js').catch((error) => console.warn('Offline use:', error));
    }

    async function start() {
        core = await createBootCore();
        buffer = core._malloc(bufferSize);

        ui.connect.addEventListener('click', connect);
        ui.disconnect.addEventListener('click', () => disconnect(false));
        ui.loadFile.addEventListener('click', () => showChoices(true));
        ui.mainFirmware.addEventListener('click', () => loadBuiltIn(0));
        ui.frontFirmware.addEventListener('click', () => loadBuiltIn(1));
        ui.localFile.addEventListener('click', () => {
            showChoices(false);
            ui.fileInput.value = '';
            ui.fileInput.click();
        });
        ui.fileInput.addEventListener('change', () => {
            if (ui.fileInput.files.length > 0)
                loadLocalFile(ui.fileInput.files[0]);
        });
        ui.program.addEventListener('click', program);

        const missing = webHidMissing();
        if (missing !== null) {
            ui.support.textContent = missing;
            ui.support.hidden = false;
            ui.connect.disabled = true;
        } else {
            navigator.hid.addEventListener('disconnect', (event) => {
                if (device !== null && event.device === device)
                    disconnect(true);
            });
        }
        setInterval(tick, core._bc_tick_ms());
        keepForOffline();
        document.body.dataset.ready = '1';
    }

    start();
})();
