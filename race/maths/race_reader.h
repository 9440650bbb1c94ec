#pragma once
// The race library's struct-file reader: one for all its loaders (the environment loader keeps
// its own). It lives as long as the library: built when the library is loaded, every file it
// still holds closed when the library is unloaded.
class CStructFile;

CStructFile& RaceReader();
