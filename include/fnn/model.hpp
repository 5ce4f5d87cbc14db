// The model base, variable scalers, the packed model blob and model files.
//
// A model blob is packed little-endian with no alignment or padding: 32-bit
// two's-complement ints, IEEE-754 doubles, arrays without a count in front.
//
//   offset              size             field
//   0                   4                fnn_type (1 MLP, 2 RBF)
//   4                   4                version (written as 100, not checked)
//   8                   4                ninp
//   12                  4                noutp
//   16                  20 * ninp        input scaler records
//   16 + 20*ninp        20 * noutp       output scaler records
//   16 + 20*(ninp+noutp) rest            the network kind's own section
//
// A model file is a 32-bit little-endian blob length N followed by the N bytes of
// the blob.
//
// Threads: Predict and Gradient only read the model, so one model may be evaluated
// on several threads at once, each with its own work buffer and output arrays.
// Everything that changes a model (Update, InitOutput, SetTrainSettings, the scaler
// setters, the builders) needs exclusive use of it. The message log, the default
// random generator, the loss setting and the debug switches are process-wide; the
// builders and the trainer can be handed a generator and a loss of their own.
#ifndef FNN_MODEL_HPP_
#define FNN_MODEL_HPP_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <fnn/train_settings.hpp>

namespace fnn {

// Network kinds: the fnn_type word of a blob and of Base_FNN.
constexpr std::int32_t kModelMLP = 1;  // MLP_FNN
constexpr std::int32_t kModelRBF = 2;  // RBF_FNN

// Scaler transform codes; any other value is the identity as well.
constexpr std::int32_t kScaleIdentity = 0;
constexpr std::int32_t kScaleSqrt = 1;    // square root on the way in, square on the way out
constexpr std::int32_t kScaleLog = 2;     // logarithm in, exponential (argument capped at 250) out
constexpr std::int32_t kScaleSquare = 3;  // square in, square root out

// "MLP", "RBF", or "unknown" for any other kind.
[[nodiscard]] const char* ModelKindName(std::int32_t type) noexcept;

// "sqrt", "log", "square", or "identity" for any other transform code.
[[nodiscard]] const char* ScalerTypeName(std::int32_t type) noexcept;

// One variable's transform: s = (f(raw) - offset) / scale on the way in and
// raw = f^-1(s * scale + offset) on the way out. Type codes: 1 square root,
// 2 natural logarithm (exponential capped at 250 on the way out), 3 square;
// any other value is the identity transform. 20 bytes in a blob:
//   int32 type | float64 offset | float64 scale
struct Scaler {
  std::int32_t type = kScaleIdentity;  // transform code
  double offset = 0.0;                 // subtracted after the transform on the way in
  double scale = 1.0;                  // divided by after the offset on the way in

  // Maps a raw value x to the scaled value (*scaled, when not null) and gives
  // d(scaled)/d(raw) (*derivative, when not null). Returns 0, or -1 when x is
  // outside the transform's domain (code 1: x <= 0; code 2: x <= 0); values are
  // stored in both cases.
  int ScaleWithDerivative(double x, double* scaled, double* derivative) const;

  // Maps a scaled value y to the raw value (*raw) and gives d(raw)/d(scaled)
  // (*derivative). Returns 0, or -1 when the code-3 root meets a value <= 0;
  // values are stored in both cases.
  int UnscaleWithDerivative(double y, double* raw, double* derivative) const;
};

// Returns n default records (type 0, offset 0, scale 1) from malloc, released with
// free; n <= 0 gives an empty block. Ends the process through the fatal message
// path when the memory cannot be had. The models hold their scalers in vectors;
// this raw form serves callers that want a plain block.
[[nodiscard]] Scaler* NewScalers(int n);

// Scales n raw values into scaled[]; every value is processed. Returns 0, or -1
// when any value was outside its transform's domain (that value goes through the
// affine step untransformed).
[[nodiscard]] int ScaleValues(int n, const Scaler* scalers, const double* raw, double* scaled);

// Unscales n values into raw[]; every value is processed. Returns 0, or -1 when a
// code-3 value fell below 0 (it is stored untransformed).
[[nodiscard]] int UnscaleValues(int n, const Scaler* scalers, const double* scaled, double* raw);

// Cursor over a model blob. With a null buffer every put only counts, so one
// packing routine serves for sizing and for writing. Gets read at the current
// length without checking it; callers check a blob's bounds before reading it.
struct PackBuffer {
  unsigned char* buffer;  // the blob being written or read; null: sizing pass
  std::uint64_t length;   // bytes written or read so far (offset of the next item)

  explicit PackBuffer(void* buf = nullptr) : buffer(static_cast<unsigned char*>(buf)), length(0) {}
  explicit PackBuffer(const void* buf)
      : buffer(static_cast<unsigned char*>(const_cast<void*>(buf))), length(0) {}

  void PutInt(std::int32_t value);
  void PutDouble(double value);
  void PutInts(int count, const std::int32_t* values);
  void PutDoubles(int count, const double* values);
  // Copies the string and its terminator; advances by the padded size, the
  // length plus terminator rounded up to a multiple of 4. With a null buffer it
  // only counts.
  void PutString(const char* text);

  std::int32_t GetInt();
  double GetDouble();
  void GetInts(int count, std::int32_t* values);
  void GetDoubles(int count, double* values);
  // Returns the string where it lies in the buffer; advances by its padded size.
  const char* GetString();
};

// Runs a packing routine twice, a sizing pass and a writing pass, and returns the
// bytes it wrote: pack(PackBuffer&) must put the same items both times, as one
// routine serving MemSize and ToMem does.
template <typename Pack>
std::vector<unsigned char> PackedBlob(Pack&& pack) {
  PackBuffer sizing;
  pack(sizing);
  std::vector<unsigned char> blob(static_cast<std::size_t>(sizing.length));
  PackBuffer writing(static_cast<void*>(blob.data()));
  pack(writing);
  return blob;
}

// Padded size of a string in a blob: (strlen + 4) rounded down to a multiple of 4.
std::size_t PackedStringSize(const char* text);

// Byte-cursor helpers: the blob encoding on a plain byte pointer that each call
// advances. No sizing mode.
void PackInt(unsigned char*& cursor, std::int32_t value);
void PackDouble(unsigned char*& cursor, double value);
void PackString(unsigned char*& cursor, const char* text);
std::int32_t UnpackInt(const unsigned char*& cursor);
double UnpackDouble(const unsigned char*& cursor);
const char* UnpackString(const unsigned char*& cursor);

// Size of the path buffers of the model-file fallback.
constexpr std::size_t kPathBufferSize = 260;

// Appends source to the 260-byte buffer destination. Returns 0, or an error number
// (destination left empty) when the result would not fit.
int PathCat(char* destination, const char* source);

// Copies at most count characters of source into the 260-byte buffer destination
// and terminates it. Returns 0, or an error number (destination left empty) when
// the copy would not fit.
int PathCopy(char* destination, const char* source, std::size_t count);

// What a pre-check of a blob found.
enum class BlobCheck {
  kOk,             // well formed, exactly as long as stated
  kMalformed,      // unusable: the reason is in the text; the loader gives null
  kTrailingBytes,  // well formed but longer than its contents: the loaders refuse it,
                   // the restore constructors called directly end the process
};

// The abstract model base. Fields in order; the derived constructors set them.
class Base_FNN {
 public:
  std::int32_t fnn_type = 0;           // network kind: 1 MLP, 2 RBF
  std::int32_t version = 100;          // model format version, always 100
  std::int32_t ninp = 0;               // number of inputs
  std::int32_t noutp = 0;              // number of outputs
  std::int32_t work_size = 0;          // doubles of scratch Predict and Gradient need
  std::int32_t nparam = 0;             // number of trainable parameters
  std::vector<Scaler> input_scalers;   // ninp records
  std::vector<Scaler> output_scalers;  // noutp records

  Base_FNN() = default;
  Base_FNN(const Base_FNN&) = delete;
  Base_FNN& operator=(const Base_FNN&) = delete;

  // Slot 0: every array is owned by a member, so nothing is released by hand.
  virtual ~Base_FNN() = default;

  // Slot 1: evaluates the network for ninp raw inputs x into noutp raw outputs y,
  // using work (work_size doubles, contents on entry irrelevant) and adding
  // offsets[j] to y[j] when offsets is not null. Returns 0 or a negative status.
  [[nodiscard]] virtual int Predict(const double* x, double* y, double* work,
                                    const double* offsets) const = 0;

  // Slot 2: backward pass over the work buffer the last Predict left. dy holds
  // d(loss)/d(raw output); dparam (nparam) and dx (ninp) are overwritten.
  [[nodiscard]] virtual int Gradient(const double* dy, double* work, double* dparam,
                                     double* dx) const = 0;

  // Slot 3: applies nparam parameter steps; rate sets the decay.
  virtual void Update(const double* step, double rate) = 0;

  // Slot 4: the weight norm used as a penalty.
  virtual double WeightNorm() const = 0;

  // Slot 5: length in bytes of the blob ToMem writes.
  virtual int MemSize() const = 0;

  // Slot 6: writes the blob into buffer (at least MemSize bytes) or, with a null
  // buffer, only sizes it. Returns the blob length.
  virtual int ToMem(void* buffer) const = 0;

  // Slot 7: address of trainable parameter k, or null when k is out of range.
  virtual double* ParamPtr(int k) = 0;
  // The same address for reading.
  const double* ParamPtr(int k) const { return const_cast<Base_FNN*>(this)->ParamPtr(k); }

  // Slot 8: starts output j near the raw target value.
  virtual void InitOutput(int j, double target) = 0;

  // Slot 9: attaches the trainer's settings; the base does nothing.
  virtual void SetTrainSettings(TrainSettings* settings);

  int GetNinp() const noexcept { return ninp; }
  int GetNoutp() const noexcept { return noutp; }
  int GetWorkSize() const noexcept { return work_size; }

  // Copy a record into input (output) slot i, first allocating the array with
  // default records when it is missing. The index is not checked.
  void SetInputScaler(int i, const Scaler& scaler);
  void SetOutputScaler(int i, const Scaler& scaler);

  // Saves the model as a model file. Returns 0, -1 for a null or empty path, -2
  // when the file cannot be written completely. The blob is built first and
  // written to a new file beside the target, created exclusively (a link planted
  // at its name is never followed), flushed to the disk and renamed over the
  // target: a failed or killed save leaves an existing file as it was. A target
  // that is a symbolic link of the saving user (or of its folder's owner) keeps
  // the link and the file it names gets the model; anyone else's link, a target
  // that is not a regular file and one the process may not write are refused.
  // The replaced file's permission bits (and owner, for a save run as root) are
  // kept. The new file's name is ".fnn-" and ten characters from [a-z0-9]; it is
  // made so that a save works wherever the target could be created, whatever the
  // length of the target's name and path. A process killed outright during a save
  // (SIGKILL, a power cut) leaves that file behind, holding up to the model's
  // bytes; nothing removes it later (it could be another save's, still running),
  // so a folder where that happened is the user's to clear.
  [[nodiscard]] int ToFile(const char* path) const;
  // As ToFile, the reason of a failure handed back in *why_not (one line, the
  // text ToFile would log) instead of logged; emptied on success. A null why_not
  // only drops the reason.
  [[nodiscard]] int ToFile(const char* path, std::string* why_not) const;

 private:
  // Both forms of ToFile: failures logged when why_not is null, else stored.
  int Save(const char* path, std::string* why_not) const;
};

// Loads a model file; a file not found at path is looked up by its file name and
// extension in the per-user folder $LOCALAPPDATA/Quorvane/AIModeling/TessalyFiles/
// (an empty LOCALAPPDATA counts as unset). Only a path where nothing exists is
// looked up there: a file that exists but cannot be opened (no permission; on
// Windows, held open without sharing) is refused with a message naming the
// reason ("RestoreFNNFromFile - cannot open <path>: <system text>"). Only a
// regular file is read: a FIFO, device or folder is refused at once. Returns a new model (release with delete)
// or null; failures are logged at level 3, and no file ends the process.
// fnn::LoadModel (fnn/evaluator.hpp) returns the same model owned.
[[nodiscard]] Base_FNN* RestoreFNNFromFile(const char* path);

// Builds a model from a blob of size bytes (0: length unknown, no length check).
// The blob stays the caller's. Returns a new model or null (unknown fnn_type, a
// malformed blob, or, with a known size, a well-formed blob with bytes left over,
// reported with the kind's size-mismatch message: all logged at level 3).
[[nodiscard]] Base_FNN* RestoreFNNFromMem(int size, const void* blob);

// The pre-check RestoreFNNFromMem runs before building: the result, and in *why
// (when not null and the blob is malformed) a short reason. A size of 0 checks
// only what needs no length.
[[nodiscard]] BlobCheck CheckFNNBlob(int size, const void* blob, const char** why);

}  // namespace fnn

#endif  // FNN_MODEL_HPP_
