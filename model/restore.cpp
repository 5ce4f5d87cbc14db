// Loading models: model files (with the per-user folder fallback) and blobs. The
// type dispatch is the one place where model/ names the network kinds.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include <fnn/diag.hpp>
#include <fnn/mlp.hpp>
#include <fnn/model.hpp>
#include <fnn/rbf.hpp>

#include "model/reason_internal.hpp"
#include "model/restore_internal.hpp"
#include "platform/platform.hpp"

namespace fnn {

namespace {

// The per-user model folder below the folder named by LOCALAPPDATA.
constexpr const char kUserFolder[] = "\\Quorvane\\AIModeling\\TessalyFiles\\";
constexpr const char kUserFolderVariable[] = "LOCALAPPDATA";

// The smallest blob: the four header words.
constexpr int kHeaderBytes = 16;

// The name of the file of the same name and extension in the per-user folder, in
// joined (kPathBufferSize bytes); false when the variable is unset or empty, or a
// name part or the folder does not fit its buffer (not found).
bool UserFolderName(const char* path, char* joined) {
  const char* base = platform::GetEnv(kUserFolderVariable);
  // An empty value names no folder; taken as set it would name the root.
  if (base == nullptr || base[0] == '\0') return false;
  char folder[kPathBufferSize];
  folder[0] = '\0';
  std::size_t base_length = std::strlen(base);
  if (base_length + std::strlen(kUserFolder) >= kPathBufferSize) return false;
  if (PathCopy(folder, base, base_length) != 0 || PathCat(folder, kUserFolder) != 0) return false;

  char fname[platform::kMaxFname];
  char ext[platform::kMaxExt];
  if (platform::SplitPath(path, nullptr, nullptr, fname, ext) != 0) return false;
  char drive[platform::kMaxDrive];
  char dir[platform::kMaxDir];
  if (platform::SplitPath(folder, drive, dir, nullptr, nullptr) != 0) return false;
  return platform::MakePath(joined, kPathBufferSize, drive, dir, fname, ext) == 0;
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

// The length the contents of a well-formed blob stated longer than them take: the
// pre-check refuses every shorter stated length and accepts this one exactly, so
// it is found by halving between the header and the stated length.
int ContentsLength(int type, int size, const void* blob) {
  int low = kHeaderBytes;
  int high = size;
  while (low < high) {
    int middle = low + (high - low) / 2;
    if (CheckKind(type, middle, blob, nullptr) == BlobCheck::kMalformed) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

void CloseFile(std::FILE* file) { std::fclose(file); }

// The system's text for an error number on one line (Windows texts end in a line
// break of their own); empty when the system has none.
std::string SystemText(int error_number) {
  std::string text;
  if (char* system_text = MsgSystemErrorText(error_number)) {
    text = system_text;
    MsgFreeText(system_text);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

const char* ModelKindName(std::int32_t type) noexcept {
  switch (type) {
    case kModelMLP:
      return "MLP";
    case kModelRBF:
      return "RBF";
    default:
      return "unknown";
  }
}

BlobCheck CheckFNNBlob(int size, const void* blob, const char** why) {
  if (blob == nullptr || size < 0 || (size > 0 && size < 4)) {
    if (why) *why = "no blob";
    return BlobCheck::kMalformed;
  }
  PackBuffer stream(blob);
  return CheckKind(stream.GetInt(), size, blob, why);
}

Base_FNN* RestoreFromMem(int size, const void* blob, std::string* why_not) {
  if (blob == nullptr || size < 0 || (size > 0 && size < 4)) {
    FNN_REPORT(why_not, "RestoreFNNFromMem: bad blob of %d bytes\n", size);
    return nullptr;
  }
  PackBuffer stream(blob);
  std::int32_t type = stream.GetInt();
  if (type != kModelMLP && type != kModelRBF) {
    FNN_REPORT(why_not, "RestoreFNNFromMem: unknown fnn_type %d\n", type);
    return nullptr;
  }
  const char* why = "";
  const BlobCheck check = CheckKind(type, size, blob, &why);
  if (check == BlobCheck::kMalformed) {
    FNN_REPORT(why_not, "RestoreFNNFromMem: bad %s blob - %s\n", ModelKindName(type), why);
    return nullptr;
  }
  if (check == BlobCheck::kTrailingBytes) {
    // The restore constructor would end the process on this mismatch; a loader
    // refuses the blob like any other damaged one and the host goes on.
    if (type == kModelMLP) {
      FNN_REPORT(why_not, "MLP_FNN::MLP_FNN - size %d and %d mismatch\n", size, ContentsLength(type, size, blob));
    } else {
      FNN_REPORT(why_not, "RBF_FNN::RBF_FNN - size %d and %d mismatch\n", size, ContentsLength(type, size, blob));
    }
    return nullptr;
  }
  try {
    if (type == kModelMLP) return new MLP_FNN(size, blob);
    return new RBF_FNN(size, blob);
  } catch (const std::bad_alloc&) {
    FNN_REPORT(why_not, "RestoreFNNFromMem: out of memory\n");
    return nullptr;
  }
}

Base_FNN* RestoreFromFile(const char* path, std::string* why_not) {
  if (path == nullptr || path[0] == '\0') {
    FNN_REPORT_TEXT(why_not, "RestoreFNNFromFile - no file name is specified\n");
    return nullptr;
  }
  // Only a regular file is read: a FIFO, device or folder at the path (or at the
  // per-user name) is refused at once instead of blocking or reading forever. The
  // per-user folder is looked in only when nothing is at the path: a file that is
  // there but cannot be opened (no permission, held open without sharing) is
  // refused with the reason, never stood in for by another file.
  platform::FileKind kind = platform::FileKind::kMissing;
  int error = 0;
  const char* opened = path;
  char fallback[kPathBufferSize];
  std::unique_ptr<std::FILE, decltype(&CloseFile)> file(platform::OpenForReading(path, &kind, &error), &CloseFile);
  if (kind == platform::FileKind::kMissing && UserFolderName(path, fallback)) {
    file.reset(platform::OpenForReading(fallback, &kind, &error));
    if (kind != platform::FileKind::kMissing) opened = fallback;
  }
  const LoggedName name(opened);
  if (kind == platform::FileKind::kOther) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - %s is not a regular file\n", name.c_str());
    return nullptr;
  }
  if (kind == platform::FileKind::kRefused) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - cannot open %s: %s\n", name.c_str(), SystemText(error).c_str());
    return nullptr;
  }
  if (!file) {
    // The path as given, not the per-user name.
    FNN_REPORT(why_not, "RestoreFNNFromFile - unable to open %s\n", name.c_str());
    return nullptr;
  }

  // The length word must be there, name at least a header and not more bytes than
  // the file holds behind it; the blob is allocated only then.
  unsigned char word[4];
  if (std::fread(word, 1, 4, file.get()) != 4) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - %s holds no blob length\n", name.c_str());
    return nullptr;
  }
  const unsigned char* cursor = word;
  std::int32_t size = UnpackInt(cursor);
  if (size < kHeaderBytes) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - %s states a bad blob length %d\n", name.c_str(), size);
    return nullptr;
  }
  const std::int64_t file_size = platform::FileSize(file.get());
  if (file_size < 0 || static_cast<std::int64_t>(size) > file_size - 4) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - %s holds %lld bytes, too few for its blob length %d\n", name.c_str(),
               static_cast<long long>(file_size), size);
    return nullptr;
  }
  std::unique_ptr<unsigned char, decltype(&std::free)> blob(
      static_cast<unsigned char*>(std::malloc(static_cast<std::size_t>(size))), &std::free);
  if (!blob) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - no memory for the %d-byte blob of %s\n", size, name.c_str());
    return nullptr;
  }
  platform::AdviseFilledSoon(blob.get(), static_cast<std::size_t>(size));
  // The file may still shrink between the size check and the read.
  if (std::fread(blob.get(), 1, static_cast<std::size_t>(size), file.get()) != static_cast<std::size_t>(size)) {
    FNN_REPORT(why_not, "RestoreFNNFromFile - reading the %d-byte blob of %s failed\n", size, name.c_str());
    return nullptr;
  }
  file.reset();
  return RestoreFromMem(size, blob.get(), why_not);
}

Base_FNN* RestoreFNNFromMem(int size, const void* blob) { return RestoreFromMem(size, blob, nullptr); }

Base_FNN* RestoreFNNFromFile(const char* path) { return RestoreFromFile(path, nullptr); }

}  // namespace fnn
