#pragma once
// The mixer library's file object. Callers in other deliverables reach its operations by their
// place in the table of virtual functions, so the order of the declarations below is part of
// the contract: never insert, remove or reorder a virtual (hence no virtual destructor either;
// an object is given back with Release). The places nobody calls hold inert placeholders.
#include <cstddef>

class CEnFile {
 public:
  virtual void Unused0() = 0;                                             // 0
  virtual void Release() = 0;                                             // 1: closes, then destroys
  virtual void Unused2() = 0;                                             // 2
  // `mode` is a C-library mode string ("rb", "wb", "wt", ...). A file opened for writing is
  // written beside its name and moved into place when it is closed, so a failed or interrupted
  // write never leaves half a file; an existing read-only file cannot be opened for writing.
  virtual bool Open(const char* path, const char* mode) = 0;              // 3
  virtual void Unused4() = 0;                                             // 4
  virtual void Close() = 0;                                               // 5: the object stays usable
  virtual void Unused6() = 0;                                             // 6
  virtual bool IsOpen() = 0;                                              // 7
  virtual int Seek(long offset, int origin) = 0;                          // 8: 0 start, 1 current, 2 end
  virtual long Tell() = 0;                                                // 9
  virtual bool Eof() = 0;                                                 // 10: once a read met the end
  virtual void Unused11() = 0;                                            // 11
  virtual void Unused12() = 0;                                            // 12
  virtual size_t Read(void* buffer, size_t size, size_t count) = 0;       // 13: whole elements read
  virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;  // 14
  // At most max - 1 bytes up to and including the line end, then a zero byte. At the end of
  // the file the buffer holds the empty text and the result is null.
  virtual char* ReadLine(char* buffer, int max) = 0;                      // 15
  virtual void Unused16() = 0;                                            // 16
  virtual int GetChar() = 0;                                              // 17: 0..255, or -1 at the end
  virtual int PutChar(int c) = 0;                                         // 18
  // Formatted read and write with the C library's rules, always in the C locale. Callers in
  // other deliverables pass the values as a plain argument list, so these stay variadic.
  virtual int Scan(const char* format, ...) __attribute__((format(scanf, 2, 3))) = 0;    // 19
  virtual int Print(const char* format, ...) __attribute__((format(printf, 2, 3))) = 0;  // 20

  // The scratch directory ("Tmp\" in the game), named once at start-up.
  static void SetTmpDirectory(const char* path);
  static const char* TmpDirectory();

 protected:
  CEnFile() = default;
  ~CEnFile() = default;
};

// A new file object with no file open.
CEnFile* CreateEnFileInstance();
