#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace veyrune {

// "dd-mm-yyyy (hh-mm-ss)" of a local time: the name of a console log file
// without its ".txt".
std::string ConsoleLogStamp(const std::tm& local_time);
std::string ConsoleLogStampNow();

// "yyyy-mm-dd hh-mm-ss" of a time in local time: names of files and folders
// that sort as their times do (backups, a crashed run's console copy).
std::string SortableStamp(std::time_t time);

// The console's copy written at the end of a shutdown: the console's text,
// then "done.", a line break, "...done." and a line break. The folder is not
// created. Returns false when the file cannot be written.
bool WriteConsoleLogFile(const std::filesystem::path& file, std::string_view console_text);

}  // namespace veyrune
