// A fuzz input as a program's command line: the arguments after the program's name, each ended
// by a zero byte (the last by the input's end), as the C runtime hands them over. Each one is a
// heap allocation of its own size, so that a read past its end is caught.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline char* FuzzArgumentCopy(const void* text, size_t length)
{
    char* copy = new char[length + 1];
    memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

// argv as main gets it: the program's name, the input's arguments, then a null pointer.
inline std::vector<char*> FuzzArguments(const char* program, const uint8_t* data, size_t size)
{
    std::vector<char*> arguments = {FuzzArgumentCopy(program, strlen(program))};
    size_t start = 0;
    for (size_t end = 0; end <= size; ++end)
    {
        if (end == size || data[end] == 0)
        {
            arguments.push_back(FuzzArgumentCopy(data + start, end - start));
            start = end + 1;
        }
    }
    arguments.push_back(nullptr); // argv[argc], as C gives it
    return arguments;
}

inline void FreeFuzzArguments(std::vector<char*>* arguments)
{
    for (char* argument : *arguments)
        delete[] argument;
    arguments->clear();
}
