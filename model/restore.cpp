// Loading models: model files (with the per-user folder fallback) and blobs. The
// type dispatch is the one place where model/ names the network kinds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "platform/platform.hpp"

namespace fnn {

namespace {


// The per-user model folder below the folder named by LOCALAPPDATA.
constexpr const char kUserFolder[] = "\\Quorvane\\AIModeling\\TessalyFiles\\";
constexpr const char kUserFolderVariable[] = "LOCALAPPDATA";

// The smallest blob: the four header words.
constexpr int kHeaderBytes = 16;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens the file of the same name and extension in the per-user folder. A name
// part or folder that does not fit its buffer counts as not found.
File OpenInUserFolder(const char* path) {
  const char* base = platform::GetEnv(kUserFolderVariable);
  if (base == nullptr) return nullptr;
  char folder[kPathBufferSize];
  folder[0] = '\0';
  std::size_t base_length = std::strlen(base);
  if (base_length + std::strlen(kUserFolder) >= kPathBufferSize) return nullptr;
  if (PathCopy(folder, base, base_length) != 0 || PathCat(folder, kUserFolder) != 0) return nullptr;

  char fname[platform::kMaxFname];
  char ext[platform::kMaxExt];
  if (platform::SplitPath(path, nullptr, nullptr, fname, ext) != 0) return nullptr;
  char drive[platform::kMaxDrive];
  char dir[platform::kMaxDir];
  if (platform::SplitPath(folder, drive, dir, nullptr, nullptr) != 0) return nullptr;
  char joined[kPathBufferSize];
  if (platform::MakePath(joined, sizeof joined, drive, dir, fname, ext) != 0) return nullptr;
  return File(std::fopen(joined, "rb"));
}

BlobCheck CheckKind(int type, int size, const void* blob, const char** why) {
  switch (type) {
    case kModelMLP:
      return MLP_FNN::CheckBlob(size, blob, why);
    case kModelRBF:
      return RBF_FNN::CheckBlob(size, blob, why);
    default:
      if (why) *why = "unknown fnn_type";
      return BlobCheck::kMalformed;
  }
}

}  // namespace

BlobCheck CheckFNNBlob(int size, const void* blob, const char** why) {
  if (blob == nullptr || size < 0 || (size > 0 && size < 4)) {
    if (why) *why = "no blob";
    return BlobCheck::kMalformed;
  }
  PackBuffer stream(blob);
  return CheckKind(stream.GetInt(), size, blob, why);
}

Base_FNN* RestoreFNNFromMem(int size, const void* blob) {
  if (blob == nullptr || size < 0 || (size > 0 && size < 4)) {
    MsgPrint(3, "RestoreFNNFromMem: bad blob of %d bytes\n", size);
    return nullptr;
  }
  PackBuffer stream(blob);
  std::int32_t type = stream.GetInt();
  if (type != kModelMLP && type != kModelRBF) {
    MsgPrint(3, "RestoreFNNFromMem: unknown fnn_type %d\n", type);
    return nullptr;
  }
  const char* why = "";
  if (CheckKind(type, size, blob, &why) == BlobCheck::kMalformed) {
    MsgPrint(3, "RestoreFNNFromMem: bad %s blob - %s\n", type == kModelMLP ? "MLP" : "RBF", why);
    return nullptr;
  }
  try {
    if (type == kModelMLP) return new MLP_FNN(size, blob);
    return new RBF_FNN(size, blob);
  } catch (const std::bad_alloc&) {
    MsgPrint(3, "RestoreFNNFromMem: out of memory\n");
    return nullptr;
  }
}

Base_FNN* RestoreFNNFromFile(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    MsgError("RestoreFNNFromFile - no file name is specified\n");
    return nullptr;
  }
  File file(std::fopen(path, "rb"));
  if (!file) file = OpenInUserFolder(path);
  if (!file) {
    MsgPrint(3, "RestoreFNNFromFile - unable to open %s\n", path);
    return nullptr;
  }

  // The length word must be there, name at least a header and not more bytes than
  // the file holds behind it; the blob is allocated only then.
  unsigned char word[4];
  if (std::fread(word, 1, 4, file.get()) != 4) {
    MsgPrint(3, "RestoreFNNFromFile - %s holds no blob length\n", path);
    return nullptr;
  }
  const unsigned char* cursor = word;
  std::int32_t size = UnpackInt(cursor);
  if (size < kHeaderBytes) {
    MsgPrint(3, "RestoreFNNFromFile - %s states a bad blob length %d\n", path, size);
    return nullptr;
  }
  std::int64_t file_size = platform::FileSize(file.get());
  if (file_size < 0 || static_cast<std::int64_t>(size) > file_size - 4) {
    MsgPrint(3, "RestoreFNNFromFile - %s is shorter than its blob length %d\n", path, size);
    return nullptr;
  }
  std::unique_ptr<unsigned char, decltype(&std::free)> blob(
      static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size))), &std::free);
  if (!blob) {
    MsgPrint(3, "RestoreFNNFromFile - no memory for the %d-byte blob of %s\n", size, path);
    return nullptr;
  }
  if (std::fread(blob.get(), 1, static_cast<std::size_t>(size), file.get()) !=
      static_cast<std::size_t>(size)) {
    MsgPrint(3, "RestoreFNNFromFile - %s is shorter than its blob length %d\n", path, size);
    return nullptr;
  }
  file.reset();
  return RestoreFNNFromMem(size, blob.get());
}

}  // namespace fnn
