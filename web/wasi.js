// The system calls a module's C library makes, answered in JavaScript: no
// environment, no files (every other call answers "not supported"); text
// written to stdout or stderr goes to `write` line by line.
export function wasiImports(getMemory, write = () => {}) {
  const EBADF = 8, ENOSYS = 52;
  let pending = '';
  const calls = {
    environ_sizes_get(countPtr, sizePtr) {
      const m = new DataView(getMemory().buffer);
      m.setUint32(countPtr, 0, true);
      m.setUint32(sizePtr, 0, true);
      return 0;
    },
    environ_get() { return 0; },
    fd_prestat_get() { return EBADF; }, // no directories are open
    fd_close() { return EBADF; },
    fd_seek() { return EBADF; },
    fd_write(fd, iovs, count, writtenPtr) {
      const buffer = getMemory().buffer;
      const m = new DataView(buffer);
      let n = 0;
      for (let i = 0; i < count; ++i) {
        const ptr = m.getUint32(iovs + 8 * i, true), len = m.getUint32(iovs + 8 * i + 4, true);
        if (fd === 1 || fd === 2) for (const b of new Uint8Array(buffer, ptr, len)) pending += String.fromCharCode(b);
        n += len;
      }
      m.setUint32(writtenPtr, n, true);
      let nl;
      while ((nl = pending.indexOf('\n')) >= 0) {
        write(pending.slice(0, nl));
        pending = pending.slice(nl + 1);
      }
      return fd === 1 || fd === 2 ? 0 : EBADF;
    },
    proc_exit(code) { throw new Error(`module exited with code ${code}`); },
  };
  const unsupported = () => ENOSYS;
  return { wasi_snapshot_preview1: new Proxy(calls, { get: (t, name) => t[name] ?? unsupported }) };
}
