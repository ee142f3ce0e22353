#pragma once
// The plans PostgreSQL's auto_explain module wrote to a server log: benchmarks print the
// plans of exactly the statements their code sends.
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_seed {

// The plan blocks logged after byte `from` of the server log, each after a "----" line.
inline std::string logged_plans(const std::filesystem::path& log, std::streamoff from) {
  std::ifstream in(log);
  in.seekg(from);
  std::string out, line;
  bool in_plan = false;
  while (std::getline(in, line)) {
    if (line.find("LOG:  duration:") != std::string::npos && line.find("plan:") != std::string::npos) {
      in_plan = true;
      out += "----\n";
      continue;
    }
    if (in_plan && !line.empty() && (line[0] == '\t' || line[0] == ' ')) out += line + "\n";
    else in_plan = false;
  }
  return out;
}

}  // namespace bench_seed
