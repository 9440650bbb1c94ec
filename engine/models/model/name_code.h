#pragma once
// Name codes: every named thing of the model side (objects, models, animations,
// channels, materials) is found by a 32-bit code computed from its name.
// Two names with equal codes are not told apart anywhere.
#include <cstdint>

// Code of `name` (not changed). Case does not matter; a four-character prefix
// ending in "_" is skipped when the name is longer than four characters.
// A null name has the code of the empty name.
int NameToCode(const char* name);

// Upper-cases `text` in place (only a-z change, whatever the locale) and
// returns the same pointer.
char* StrUpper(char* text);

// A name of at most 31 characters with its code.
struct name_key {
  char szName[32];
  int iCode;

  // Keeps at most 31 characters of `name` and their code; returns the code.
  int set(const char* name);
};

// A record whose first member is a name code.
struct code_key {
  int iCode;

  int set(const char* name);
};
