// SPDX-License-Identifier: BSD-2-Clause
// Key objects and streams: any number of keys at once, and seals and opens
// of any size in pieces. compressor.h includes this header.
//
// A key object (quarn_key) is made from the caller's 16 key bytes, expanded
// once, kept in memory that core dumps leave out (and locked in RAM where
// RLIMIT_MEMLOCK allows), and wiped when freed. quarn_seal_with and
// quarn_open_with give exactly the bytes and statuses of quarn_seal and
// quarn_open under that key, and take no lock: any number of threads may use
// any number of key objects at once, since a key object never changes after
// it is made. quarn_key_from_library copies the library key as it is now
// into a key object.
//
// A sealer (quarn_sealer) is told the payload length up front and then given
// the payload in pieces of any size; it writes the container in whole
// 16-byte blocks as their bytes become known. An opener (quarn_opener) is
// given a container in pieces of any size; it checks the head as soon as
// its first 160 bytes are in, then knows the payload length, and writes
// payload bytes as they are decrypted. For every split of the same bytes the
// output, put together, and the final status are those of one quarn_seal or
// quarn_open call on the whole. A stream keeps its own copy of the key: the
// key object may be freed once the stream is made. A stream takes no lock:
// it serves one call at a time, from any thread, and calls from several
// threads must be serialized by the caller (as for a standard container).
//
// Every call returns a status (compressor.h). Output buffers follow the
// rules of quarn_seal: when out_capacity is short, only *out_len is written,
// with the size needed, and nothing is taken from the input; a null `out`
// counts as capacity 0, and a null `out` with a non-zero capacity, a null
// input with a non-zero length or a null object or result pointer gives
// QUARN_NULL_POINTER before anything else is looked at. On any failure the
// call writes nothing but *out_len as just said. Input and output may
// overlap (overlapping pieces are copied aside first, which may give
// QUARN_OUT_OF_MEMORY). No exception leaves these functions.
#ifndef QUARN_KEYS_H
#define QUARN_KEYS_H

#include "compressor.h"

// The most bytes one streaming call writes, for callers with fixed buffers:
// a buffer of this size never gives QUARN_BUFFER_TOO_SMALL.
#define QUARN_SEALER_UPDATE_MAX(len) ((len) + QUARN_CONTAINER_OVERHEAD)
#define QUARN_SEALER_FINISH_MAX QUARN_MIN_CONTAINER
#define QUARN_OPENER_UPDATE_MAX(len) ((len) + 15)
// The bytes quarn_sealer_length_blocks writes.
#define QUARN_SEALER_LENGTH_BLOCKS_MAX 32

#ifdef __cplusplus
#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#endif

typedef struct quarn_key quarn_key;
typedef struct quarn_sealer quarn_sealer;
typedef struct quarn_opener quarn_opener;

// ---- Key objects ----

// Makes a key object from keylen bytes at key (16, an AES-128 key) and
// stores it in *out. QUARN_NULL_POINTER (out null, or key null with keylen
// not 0), QUARN_BAD_KEY_LENGTH, QUARN_OUT_OF_MEMORY. The caller frees it
// with quarn_key_free.
QUARN_API int quarn_key_new(const Byte* key, uint64_t keylen, quarn_key** out);
// A key object holding the library key as it is now (set, or read from
// QUARN_KEY_FILE as a seal would); later changes of the library key do not
// reach it. QUARN_NULL_POINTER, QUARN_NO_KEY, QUARN_OUT_OF_MEMORY.
QUARN_API int quarn_key_from_library(quarn_key** out);
// Wipes and frees a key object; null is allowed. No call may be using it.
QUARN_API void quarn_key_free(quarn_key* key);

// quarn_seal and quarn_open under the key object: the same checks in the
// same order (with QUARN_NULL_POINTER first, for a null key too, and no
// QUARN_NO_KEY), the same bytes, capacity rules and overlap rules.
QUARN_API int quarn_seal_with(const quarn_key* key, const Byte* payload,
                              uint64_t len, Byte* out, uint64_t out_capacity,
                              uint64_t* out_len);
QUARN_API int quarn_open_with(const quarn_key* key, const Byte* container,
                              uint64_t len, Byte* out, uint64_t out_capacity,
                              uint64_t* out_len);

// ---- Batches of seals and opens under one key object ----

// count seals (opens) in one call: item i is
//   statuses[i] = quarn_seal_with(key, payloads[i], lens[i], outs[i],
//                                 out_capacities[i], out_lens ? &out_lens[i]
//                                 : NULL)
// (quarn_open_with for quarn_open_many_with, with containers[i]), the items
// one after another in index order, each with the checks, bytes, capacity
// and overlap rules of that call; an item that fails does not stop the
// others. Whatever an item writes (its output, its length, its status) is
// there when the later items are read, as with separate calls.
// The call itself is refused with QUARN_NULL_POINTER, before any item is
// read and with nothing written, when the key is null or, with count not 0,
// any array but out_lens is null (out_lens may be null, as out_len may);
// count 0 is an empty batch. Otherwise it returns QUARN_OK when every item
// gave QUARN_OK, else the status of the first item (lowest index) that did
// not. With null outs[i] and capacities of 0 the batch is a size query:
// every item that could be sealed (opened) gives QUARN_BUFFER_TOO_SMALL with
// its size in out_lens[i] (the open of an empty payload QUARN_OK and 0).
QUARN_API int quarn_seal_many_with(const quarn_key* key, uint64_t count,
                                   const Byte* const* payloads,
                                   const uint64_t* lens, Byte* const* outs,
                                   const uint64_t* out_capacities,
                                   uint64_t* out_lens, int* statuses);
QUARN_API int quarn_open_many_with(const quarn_key* key, uint64_t count,
                                   const Byte* const* containers,
                                   const uint64_t* lens, Byte* const* outs,
                                   const uint64_t* out_capacities,
                                   uint64_t* out_lens, int* statuses);

// ---- Sealing in pieces ----

// A sealer of a payload of payload_len bytes under a copy of the key.
// QUARN_NULL_POINTER, QUARN_TOO_LARGE (above QUARN_MAX_PAYLOAD),
// QUARN_OUT_OF_MEMORY. The caller frees it with quarn_sealer_free.
QUARN_API int quarn_sealer_new(const quarn_key* key, uint64_t payload_len,
                               quarn_sealer** out);
// Takes the next len payload bytes and writes the container blocks they
// complete (the first call also the header's first nine blocks, 144 bytes,
// which need no payload): at most QUARN_SEALER_UPDATE_MAX(len) bytes
// (len + 148; len + 15 once 12 payload bytes are in), their number in
// *out_len (required).
// QUARN_NULL_POINTER, QUARN_LENGTH_MISMATCH (more bytes than declared: the
// sealer fails, and gives that status from then on), QUARN_FINISHED,
// QUARN_BUFFER_TOO_SMALL, QUARN_OUT_OF_MEMORY.
QUARN_API int quarn_sealer_update(quarn_sealer* sealer, const Byte* in,
                                  uint64_t len, Byte* out,
                                  uint64_t out_capacity, uint64_t* out_len);
// Once every declared byte is in: writes the last block with its fill (the
// whole container for a payload under 12 bytes), at most
// QUARN_SEALER_FINISH_MAX (160) bytes, their number in *out_len (required).
// The container is then complete. QUARN_NULL_POINTER,
// QUARN_LENGTH_MISMATCH (fewer bytes than declared: the sealer fails),
// QUARN_FINISHED (called before), QUARN_BUFFER_TOO_SMALL.
QUARN_API int quarn_sealer_finish(quarn_sealer* sealer, Byte* out,
                                  uint64_t out_capacity, uint64_t* out_len);
// Wipes and frees a sealer, finished or not; null is allowed.
QUARN_API void quarn_sealer_free(quarn_sealer* sealer);

// A sealer of a payload whose length is known only at its end (standard
// input, a pipe), for output that can be written again where it was
// written, such as a file. It takes pieces as quarn_sealer_new's does, up to
// QUARN_MAX_PAYLOAD bytes in all (a piece past that gives QUARN_TOO_LARGE
// and fails the sealer), writes the same bytes but for the two blocks that
// hold the payload length field (until then they hold a length no container
// has, so the output opens nowhere), and quarn_sealer_finish takes however
// many bytes came. Then quarn_sealer_length_blocks gives those two blocks.
// QUARN_NULL_POINTER, QUARN_OUT_OF_MEMORY. The caller frees it with
// quarn_sealer_free.
QUARN_API int quarn_sealer_new_unsized(const quarn_key* key,
                                       quarn_sealer** out);
// Once quarn_sealer_finish has returned QUARN_OK: the container bytes that
// hold the payload length field, QUARN_SEALER_LENGTH_BLOCKS_MAX (32) bytes
// to be written at offset *offset (128) of the container, over what the
// sealer wrote there; their number in *out_len. Of a sealer told its length
// up front they are the bytes it wrote there. The container is then
// complete; the call may be repeated. QUARN_NULL_POINTER (sealer, out_len
// or offset null, or out null with a capacity), the sealer's failure,
// QUARN_INCOMPLETE (not yet finished), QUARN_BUFFER_TOO_SMALL.
QUARN_API int quarn_sealer_length_blocks(const quarn_sealer* sealer, Byte* out,
                                         uint64_t out_capacity,
                                         uint64_t* out_len, uint64_t* offset);

// ---- Opening in pieces ----

// An opener under a copy of the key. QUARN_NULL_POINTER,
// QUARN_OUT_OF_MEMORY. The caller frees it with quarn_opener_free.
QUARN_API int quarn_opener_new(const quarn_key* key, quarn_opener** out);
// Takes the next len container bytes and writes the payload bytes they
// complete: at most QUARN_OPENER_UPDATE_MAX(len) bytes (len + 15), their
// number in *out_len (required). QUARN_NULL_POINTER, QUARN_REJECTED (the
// bytes can begin no container under this key: a head without the version
// tag or with a payload length no container holds, or more bytes than the
// largest container; the opener fails, and gives that status from then
// on), QUARN_FINISHED, QUARN_BUFFER_TOO_SMALL, QUARN_OUT_OF_MEMORY.
//
// Payload bytes come out before the end of the stream is known: they are a
// payload only once quarn_opener_finish returns QUARN_OK. On any failure
// discard what came out, as quarn_open on the same bytes would have written
// nothing.
QUARN_API int quarn_opener_update(quarn_opener* opener, const Byte* in,
                                  uint64_t len, Byte* out,
                                  uint64_t out_capacity, uint64_t* out_len);
// The payload length the head gives, in *payload_len, once the head's 160
// bytes are in. QUARN_NULL_POINTER, QUARN_INCOMPLETE (not yet),
// QUARN_REJECTED (the opener failed).
QUARN_API int quarn_opener_payload_length(const quarn_opener* opener,
                                          uint64_t* payload_len);
// Ends the stream: QUARN_OK when the bytes given were one whole container
// (a length quarn_open accepts, holding the payload its head gives: every
// payload byte has come out), else QUARN_REJECTED (it ended early, or within
// a block; the opener fails). QUARN_NULL_POINTER, QUARN_FINISHED (called
// before). Writes nothing.
QUARN_API int quarn_opener_finish(quarn_opener* opener);
// Wipes and frees an opener, finished or not; null is allowed.
QUARN_API void quarn_opener_free(quarn_opener* opener);

#ifdef __cplusplus
}

// C++: the same as owning types. Constructors and the vector forms throw
// quarn::Error for a failing status (std::bad_alloc when a vector cannot
// grow; quarn::BatchError, an Error, for the first refused item of a
// batch); the forms with buffers return the status as the C functions do.
namespace quarn {

// A failing status as an exception; what() is quarn_status_string(status).
class Error : public std::runtime_error {
 public:
  explicit Error(int status)
      : std::runtime_error(quarn_status_string(status)), status_(status) {}
  int status() const noexcept { return status_; }

  // Throws the Error of a failing status.
  static void check(int status) {
    if (status != QUARN_OK) throw Error(status);
  }

 protected:
  Error(int status, const std::string& what)
      : std::runtime_error(what), status_(status) {}

 private:
  int status_;
};

// The item of a batch that was refused: its status, and its index in the
// batch; what() is "item INDEX: " and quarn_status_string(status).
class BatchError : public Error {
 public:
  BatchError(int status, size_t index)
      : Error(status, "item " + std::to_string(index) + ": " +
                          quarn_status_string(status)),
        index_(index) {}
  size_t index() const noexcept { return index_; }

 private:
  size_t index_;
};

// A key object: movable, not copyable; used from any number of threads.
class Key {
 public:
  Key(const Byte* key, uint64_t keylen) {
    quarn_key* k = nullptr;
    Error::check(quarn_key_new(key, keylen, &k));
    key_.reset(k);
  }
  explicit Key(const std::vector<unsigned char>& key)
      : Key(key.data(), key.size()) {}
  // The library key as it is now.
  static Key fromLibrary() {
    quarn_key* k = nullptr;
    Error::check(quarn_key_from_library(&k));
    return Key(k);
  }

  int seal(const Byte* payload, uint64_t len, Byte* out, uint64_t capacity,
           uint64_t* outLen) const noexcept {
    return quarn_seal_with(key_.get(), payload, len, out, capacity, outLen);
  }
  int open(const Byte* container, uint64_t len, Byte* out, uint64_t capacity,
           uint64_t* outLen) const noexcept {
    return quarn_open_with(key_.get(), container, len, out, capacity, outLen);
  }
  // The container of the payload, as a new vector.
  std::vector<unsigned char> seal(
      const std::vector<unsigned char>& payload) const {
    std::vector<unsigned char> out(quarn_sealed_size(payload.size()));
    uint64_t n = 0;
    Error::check(
        seal(payload.data(), payload.size(), out.data(), out.size(), &n));
    return out;
  }
  // The payload of the container, as a new vector.
  std::vector<unsigned char> open(
      const std::vector<unsigned char>& container) const {
    std::vector<unsigned char> out(quarn_opened_capacity(container.size()));
    uint64_t n = 0;
    Error::check(
        open(container.data(), container.size(), out.data(), out.size(), &n));
    out.resize(n);
    return out;
  }

  // ---- Batches: quarn_seal_many_with and quarn_open_many_with ----

  int sealMany(uint64_t count, const Byte* const* payloads,
               const uint64_t* lens, Byte* const* outs,
               const uint64_t* capacities, uint64_t* outLens,
               int* statuses) const noexcept {
    return quarn_seal_many_with(key_.get(), count, payloads, lens, outs,
                                capacities, outLens, statuses);
  }
  int openMany(uint64_t count, const Byte* const* containers,
               const uint64_t* lens, Byte* const* outs,
               const uint64_t* capacities, uint64_t* outLens,
               int* statuses) const noexcept {
    return quarn_open_many_with(key_.get(), count, containers, lens, outs,
                                capacities, outLens, statuses);
  }
  // The container of each payload, as new vectors, in one call. `payloads`
  // is a range of byte ranges: of vectors, strings, string_views, arrays,
  // spans of bytes, ... (anything with data() and size() whose elements
  // are bytes). The first refused item throws quarn::BatchError, which
  // names it.
  template <class Payloads>
  std::vector<std::vector<unsigned char>> sealMany(
      const Payloads& payloads) const {
    return many(quarn_seal_many_with, payloads, quarn_sealed_size);
  }
  // The payload of each container, as new vectors, in one call; as
  // sealMany.
  template <class Containers>
  std::vector<std::vector<unsigned char>> openMany(
      const Containers& containers) const {
    return many(quarn_open_many_with, containers, quarn_opened_capacity);
  }

  const quarn_key* get() const noexcept { return key_.get(); }

 private:
  struct Free {
    void operator()(quarn_key* k) const noexcept { quarn_key_free(k); }
  };
  explicit Key(quarn_key* k) : key_(k) {}

  using ManyCall = decltype(&quarn_seal_many_with);
  // Each buffer's result in a vector of the bound `room` gives for it, cut
  // to its length; the arrays are made once for the batch.
  template <class Buffers>
  std::vector<std::vector<unsigned char>> many(
      ManyCall call, const Buffers& buffers, uint64_t (*room)(uint64_t)) const {
    const auto items = std::distance(std::begin(buffers), std::end(buffers));
    std::vector<const Byte*> ins;
    std::vector<uint64_t> lens;
    ins.reserve(items);
    lens.reserve(items);
    for (const auto& b : buffers) {
      static_assert(sizeof(*std::data(b)) == 1, "a buffer holds bytes");
      ins.push_back(reinterpret_cast<const Byte*>(std::data(b)));
      lens.push_back(std::size(b));
    }
    const size_t count = ins.size();
    std::vector<std::vector<unsigned char>> results(count);
    std::vector<Byte*> outs(count);
    std::vector<uint64_t> capacities(count), outLens(count);
    for (size_t i = 0; i < count; ++i) {
      results[i].resize(room(lens[i]));
      outs[i] = results[i].data();
      capacities[i] = results[i].size();
    }
    std::vector<int> statuses(count);
    const int status =
        call(key_.get(), count, ins.data(), lens.data(), outs.data(),
             capacities.data(), outLens.data(), statuses.data());
    if (status != QUARN_OK) {
      for (size_t i = 0; i < count; ++i)
        if (statuses[i] != QUARN_OK) throw BatchError(statuses[i], i);
      throw Error(status);  // the call itself refused: a moved-from key
    }
    for (size_t i = 0; i < count; ++i) results[i].resize(outLens[i]);
    return results;
  }

  std::unique_ptr<quarn_key, Free> key_;
};

// A sealer: movable, not copyable; one call at a time, as for a standard
// container: the caller serializes calls from several threads.
class Sealer {
 public:
  Sealer(const Key& key, uint64_t payloadLength) {
    quarn_sealer* s = nullptr;
    Error::check(quarn_sealer_new(key.get(), payloadLength, &s));
    sealer_.reset(s);
  }
  // A sealer of a payload whose length is known only at its end
  // (quarn_sealer_new_unsized).
  static Sealer unsized(const Key& key) {
    quarn_sealer* s = nullptr;
    Error::check(quarn_sealer_new_unsized(key.get(), &s));
    return Sealer(s);
  }

  int update(const Byte* in, uint64_t len, Byte* out, uint64_t capacity,
             uint64_t* outLen) noexcept {
    return quarn_sealer_update(sealer_.get(), in, len, out, capacity, outLen);
  }
  int finish(Byte* out, uint64_t capacity, uint64_t* outLen) noexcept {
    return quarn_sealer_finish(sealer_.get(), out, capacity, outLen);
  }
  // Append the container bytes to `out`.
  void update(const Byte* in, size_t len, std::vector<unsigned char>& out) {
    append(out, QUARN_SEALER_UPDATE_MAX(uint64_t{len}),
           [&](Byte* o, uint64_t c, uint64_t* n) {
             return update(in, len, o, c, n);
           });
  }
  void finish(std::vector<unsigned char>& out) {
    append(out, QUARN_SEALER_FINISH_MAX,
           [&](Byte* o, uint64_t c, uint64_t* n) { return finish(o, c, n); });
  }
  int lengthBlocks(Byte* out, uint64_t capacity, uint64_t* outLen,
                   uint64_t* offset) const noexcept {
    return quarn_sealer_length_blocks(sealer_.get(), out, capacity, outLen,
                                      offset);
  }
  // Once finished: the blocks that hold the length field, to be written at
  // `offset` of the container.
  std::vector<unsigned char> lengthBlocks(uint64_t& offset) const {
    std::vector<unsigned char> out(QUARN_SEALER_LENGTH_BLOCKS_MAX);
    uint64_t n = 0;
    Error::check(lengthBlocks(out.data(), out.size(), &n, &offset));
    return out;
  }

 private:
  explicit Sealer(quarn_sealer* s) : sealer_(s) {}

  template <class Call>
  static void append(std::vector<unsigned char>& out, uint64_t most,
                     Call call) {
    const size_t before = out.size();
    out.resize(before + most);
    uint64_t n = 0;
    const int status = call(out.data() + before, most, &n);
    out.resize(before + (status == QUARN_OK ? n : 0));
    Error::check(status);
  }
  struct Free {
    void operator()(quarn_sealer* s) const noexcept { quarn_sealer_free(s); }
  };
  std::unique_ptr<quarn_sealer, Free> sealer_;
};

// An opener: movable, not copyable; one call at a time, as a sealer.
class Opener {
 public:
  explicit Opener(const Key& key) {
    quarn_opener* o = nullptr;
    Error::check(quarn_opener_new(key.get(), &o));
    opener_.reset(o);
  }

  int update(const Byte* in, uint64_t len, Byte* out, uint64_t capacity,
             uint64_t* outLen) noexcept {
    return quarn_opener_update(opener_.get(), in, len, out, capacity, outLen);
  }
  // Append the payload bytes to `out`.
  void update(const Byte* in, size_t len, std::vector<unsigned char>& out) {
    const size_t before = out.size();
    const uint64_t most = QUARN_OPENER_UPDATE_MAX(uint64_t{len});
    out.resize(before + most);
    uint64_t n = 0;
    const int status = update(in, len, out.data() + before, most, &n);
    out.resize(before + (status == QUARN_OK ? n : 0));
    Error::check(status);
  }
  // The payload length once the head is in; nothing before.
  std::optional<uint64_t> payloadLength() const {
    uint64_t n = 0;
    const int status = quarn_opener_payload_length(opener_.get(), &n);
    if (status == QUARN_INCOMPLETE) return std::nullopt;
    Error::check(status);
    return n;
  }
  // Throws quarn::Error (QUARN_REJECTED) unless the stream was a container.
  void finish() { Error::check(quarn_opener_finish(opener_.get())); }

 private:
  struct Free {
    void operator()(quarn_opener* o) const noexcept { quarn_opener_free(o); }
  };
  std::unique_ptr<quarn_opener, Free> opener_;
};

}  // namespace quarn
#endif

// The authenticated container, under these key objects; included here, after
// them, whichever of the headers a caller includes first.
#include "authenticated.h"

#endif  // QUARN_KEYS_H
