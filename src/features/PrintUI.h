// The Print command of a document window: the print dialog with its
// "Advanced" page, and the print thread that prints the chosen pages while a
// notification shows "Printing page %d of %d..."; closing that notification
// cancels the job.
#pragma once

struct WindowInfo;

// Takes the Print command through the later-command routing and installs
// the program's printer-access check for printing.
void InstallPrintUI();

// The Print command: checks the PrinterAccess right and the document's
// printing permission, asks before replacing a running job, runs the print
// dialog and prints what it returns, on a print thread unless
// waitForCompletion.
void PrintDocumentWithDialog(WindowInfo* win, bool waitForCompletion);

// Cancels the window's print job, if any, and waits for its thread.
void AbortPrinting(WindowInfo* win);
