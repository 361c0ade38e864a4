#pragma once

// Reads the lines of the interactive prompt: with line editing and history when the
// system has libedit and standard input and output are a terminal, otherwise plainly.

#include <string>

class VynLineReader {
  public:
    VynLineReader();
    ~VynLineReader();
    VynLineReader(const VynLineReader&) = delete;
    VynLineReader& operator=(const VynLineReader&) = delete;

    // Shows prompt and reads one line without its line feed; false at the end of input.
    bool read(const char* prompt, std::string& line);
    // Adds a finished entry to the history.
    void remember(const std::string& entry);

  private:
    bool _editing;
};
