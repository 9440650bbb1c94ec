#pragma once
// What every handle CloseHandle accepts points to: threads, files and file mappings alike.
struct KernelObject {
  virtual ~KernelObject() = default;
};
