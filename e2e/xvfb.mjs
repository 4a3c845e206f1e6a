// Shared pieces of the tests of the real window: a private Xvfb display and polling.
import { spawn, execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls `probe` every 250 ms until it answers a truthy value, which is returned.
export async function until(what, probe, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error("timed out waiting for " + what);
    await sleep(250);
  }
}

// Starts Xvfb on a free display number. Answers {display, stop()}.
export async function startXvfb() {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1400x900x24", "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  const number = await new Promise((resolve, reject) => {
    let text = "";
    xvfb.stdio[3].on("data", (d) => {
      text += d;
      if (text.includes("\n")) resolve(text.trim());
    });
    xvfb.once("exit", (code) => reject(new Error("Xvfb exited with " + code)));
  });
  return { display: ":" + number, stop: () => xvfb.kill("SIGTERM") };
}

// Runs an X client program with `env` (its DISPLAY) and answers its standard output; a failing
// program answers what it printed before failing.
export async function x(env, program, args) {
  try {
    const { stdout } = await run(program, args, { env });
    return stdout;
  } catch (e) {
    return e.stdout || "";
  }
}
