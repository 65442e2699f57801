// The three console messages of a run, the pause that follows two of them,
// and how standard output is buffered.
//
// Messages are fixed Windows-1251 bytes, each a line feed and one or two
// blanks followed by the text, with no line end after it. Every line feed
// goes out as a carriage return and a line feed.
#pragma once

enum class ConsoleMessage {
  TableNotOpened,  // cannot open DATABASE <table path>
  NoMemory,        // no working memory
  FlagNotDeleted,  // flag file NOT deleted
};

// Decides once, at the start of a run, how standard output is buffered: not
// at all when it is a character device, so that a message is on the console
// before the pause after it; fully, in 512 bytes, otherwise.
void start_console_output();

// Writes `message`; for TableNotOpened, with `table_path` byte for byte in
// place of its placeholder. A failed write is not reported.
void show_message(ConsoleMessage message, const char* table_path);

// Writes out whatever is buffered. Called at every end of a run.
void flush_console_output();

// Suspends the run for `seconds` whole seconds; with 0, gives up the rest of
// the current time slice and returns at once.
void pause_seconds(unsigned seconds);

// The pause after NoMemory and FlagNotDeleted.
constexpr unsigned kMessagePauseSeconds = 3;
