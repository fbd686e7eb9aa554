#pragma once
// The allocator's policy for the program's process, set once at its start, before any other
// thread runs.
//
// The C library's defaults suit a process that frees memory in small amounts: large blocks (from
// 128 KiB, a limit that then moves with what is freed) are mapped for each request and unmapped
// when freed, and freed memory at the heap's top goes back to the system. The program's large,
// short-lived buffers (a dataset's rows on their first open, a report's pages while its PDF is
// written, a request body) then fault in fresh pages on every use, and each unmapping stops every
// thread of the process (the embedded engine's among them) to flush its address translations.
// This keeps blocks below 32 MiB in the heap, grows the heap in steps of 64 MiB and gives back
// only what lies free past 128 MiB at its top: the process holds on to up to that much memory it
// no longer uses, in exchange for reusing it.
//
// False when the C library refused a setting (the others stay set).
bool AjustarMemoriaDelProceso();
