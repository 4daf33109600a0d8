// The converter's exceptions. Every failure of the converter is an
// MKException (error number 0); the kinds below let a caller tell the
// failures of indexes, dictionary keys and missing objects apart.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

// The converter's own failure. ErrorNumber is always 0.
class MKException : public std::runtime_error {
public:
    explicit MKException(const std::string& message, int64_t errorNumber = 0)
        : std::runtime_error(message), ErrorNumber(errorNumber) {}
    int64_t ErrorNumber;
};

// An index outside an array or a text.
class OutOfBoundsException : public MKException {
public:
    using MKException::MKException;
};

// A dictionary asked for the value of a key it does not hold.
class KeyNotFoundException : public MKException {
public:
    using MKException::MKException;
};

// An object that is needed is missing (a character without its line).
class NilObjectException : public MKException {
public:
    using MKException::MKException;
};

// A value of the wrong kind, or a text that is not in the form asked for.
class TypeMismatchException : public MKException {
public:
    using MKException::MKException;
};
