// A stand-in for navigator.hid, installed by the tests before the page's scripts run: one boot
// loader unit whose answers come from the simulated unit's model compiled to WebAssembly
// (testunit/simunit.js, given with its module's bytes so that the fake needs no network: the page
// runs offline too). Headless Chromium has no device chooser, so the real API cannot be driven.
// window.__fakeHid gives the tests the writes seen, the model and an unplug. Each write is stamped
// as the page hands it over; its promise settles at once, or writeSettlesAfterMs later.
/* exported installFakeHid */
/* global createSimUnit */
function installFakeHid(config, unitWasm) {
    if (config.noHid) {
        delete Navigator.prototype.hid;
        return;
    }

    const fake = { writes: [], unit: null, device: null, buffer: 0 };
    const channel = new MessageChannel();
    const tasks = [];
    channel.port1.onmessage = () => tasks.shift()();
    const queueTask = (task) => {
        tasks.push(task);
        channel.port2.postMessage(0);
    };
    window.__fakeHid = fake;

    const unitReady = createSimUnit({ wasmBinary: unitWasm }).then((unit) => {
        unit._su_reset(config.answeredCodes);
        fake.unit = unit;
        fake.buffer = unit._malloc(512);
        return unit;
    });

    class FakeDevice extends EventTarget {
        constructor() {
            super();
            this.vendorId = 0x04d8;
            this.productId = 0x003c;
            this.productName = 'Simulated boot loader';
            this.opened = false;
            this.collections = [{
                usagePage: 0xff00,
                usage: 1,
                inputReports: [{ reportId: 0, items: [{ reportSize: 8, reportCount: 64 }] }],
                outputReports: [{ reportId: 0, items: [{ reportSize: 8, reportCount: config.outputLength }] }],
                featureReports: [],
            }];
        }

        async open() { await unitReady; this.opened = true; }

        async close() { this.opened = false; }

        sendReport(reportId, data) {
            // Stamped before any call into the model, whose first call compiles lazily.
            const at = performance.now();
            const bytes = new Uint8Array(data.buffer || data, data.byteOffset || 0, data.byteLength);
            if (!this.opened)
                return Promise.reject(new DOMException('The device must be opened first.', 'InvalidStateError'));
            const code = bytes[1] === 0x10 ? bytes[2] : bytes[1];
            fake.writes.push({ at, length: bytes.length, reportId, code });
            // A write the unit never takes: the promise never settles, as a stuck USB transfer.
            if (config.blockWrites)
                return new Promise(() => {});

            const unit = fake.unit;
            unit.HEAPU8.set(bytes, fake.buffer);
            unit._su_write(fake.buffer, bytes.length);
            const answers = [];
            for (let n = unit._su_take_answer(fake.buffer, 512); n >= 0; n = unit._su_take_answer(fake.buffer, 512))
                answers.push(unit.HEAPU8.slice(fake.buffer, fake.buffer + n));
            for (const answer of answers) {
                const deliver = () => {
                    if (!this.opened)
                        return;
                    const event = new Event('inputreport');
                    event.device = this;
                    event.reportId = 0;
                    event.data = new DataView(answer.buffer);
                    this.dispatchEvent(event);
                };
                // A task of its own, as a real input report: a chain of zero-delay timers would be
                // clamped to 4 ms each and slow the run down to the fake's pace.
                if (config.answerDelayMs > 0)
                    setTimeout(deliver, config.answerDelayMs);
                else
                    queueTask(deliver);
            }
            // A write that takes this long to complete, as a busy USB link's.
            if (config.writeSettlesAfterMs > 0)
                return new Promise((resolve) => setTimeout(resolve, config.writeSettlesAfterMs));
            return Promise.resolve();
        }
    }

    const device = new FakeDevice();
    fake.device = device;

    const hid = new EventTarget();
    hid.getDevices = async () => (config.present && config.granted ? [device] : []);
    hid.requestDevice = async () => (config.present ? [device] : []);
    fake.unplug = () => {
        config.present = false;
        device.opened = false;
        const event = new Event('disconnect');
        event.device = device;
        hid.dispatchEvent(event);
    };
    Object.defineProperty(Navigator.prototype, 'hid', { get: () => hid, configurable: true });
}
