// Linked into the inspector and the mend: the C runtime expands * and ? in
// their arguments, as Windows programs that take many files do. dbfseal
// takes its path exactly as given.
#if defined(_WIN32)

// Asks the mingw-w64 start-up code to expand * and ? in the arguments.
extern "C" {
int _dowildcard = -1;
}

#endif  // defined(_WIN32)
