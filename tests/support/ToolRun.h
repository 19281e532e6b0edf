// Runs an independent tool (openssl, python3, 7z ...) through the shell for
// checks against the real thing, and small file helpers around it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The exit status of the command; its standard output goes to *output
// when given.
int RunTool(const std::string& command, std::string* output = nullptr);
// The same with input as the command's standard input.
int RunToolWithInput(const std::string& command, const std::string& input, std::string* output = nullptr);

std::vector<unsigned char> ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const void* data, size_t n);
std::string HexOf(const void* data, size_t n);
std::vector<unsigned char> BytesOfHex(const std::string& hex);
// Inverts the byte at offset in place, so the file surely differs from
// what it was (a fixed byte written over random data is the same one time
// in 256).
bool FlipByte(const std::string& path, uint64_t offset);
