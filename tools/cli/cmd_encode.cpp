// encode IN.wav OUT.mp3 [--overwrite]: convert a CD-audio WAV file to MP3, progress on standard
// error. An existing OUT is replaced only with --overwrite (and only once the new one is whole).
#include <cstdio>
#include <filesystem>
#include <thread>

#include "command.h"
#include "encode_progress.h"
#include "sorvanel/auencode.h"

namespace {

int RunEncode(cli::Context& context) {
  const bool overwrite = cli::TakeOverwrite(context.args);
  if (context.args.size() != 2) return cli::Fail("usage: encode IN.wav OUT.mp3 [--overwrite]");
  const std::string& source = context.args[0];
  const std::string& target = context.args[1];
  if (std::string refused = cli::RefuseExisting(target, overwrite); !refused.empty()) return cli::Fail(refused);
  CAuEncode encoder;
  bool result = cli::RunWithProgress(encoder, "encoding", [&] { return encoder.Encode(source, target); });
  if (!result) return cli::Fail(encoder.GetEncodeError());
  std::error_code ec;
  if (!std::filesystem::exists(target, ec)) return cli::Fail(encoder.GetEncodeError());
  return 0;
}

const cli::Registration registration("encode", "encode IN.wav OUT.mp3 [--overwrite]", false, RunEncode);

}  // namespace
