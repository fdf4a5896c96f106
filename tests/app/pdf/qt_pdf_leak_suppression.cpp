// Qt PDF 6.4 does not free its loader's state when a document fails to load (a few
// kilobytes per refused file, inside libQt6Pdf); the leak checker of the sanitizer
// build is told so, and stays on for everything else.
extern "C" const char* __lsan_default_suppressions() { return "leak:libQt6Pdf.so\n"; }
