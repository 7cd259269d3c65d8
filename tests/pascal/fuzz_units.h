#pragma once
// The host unit both Pascal fuzz targets compile against: the test unit
// TestIO with a record, a byte array and functions that take them by value
// and by reference, and the parameter variable the server declares.

#include <string>

#include "pascal/compiler.h"

namespace veyrune::pascal::fuzzing {

inline bool DeclareFuzzUnits(Compiler& c, const std::string& unit) {
  if (unit == "SYSTEM" || unit == "SYSUTILS") return true;
  if (unit == "TESTIO") {
    return c.AddType("TRef", "record pobjref: Cardinal; objtype: Integer; end;") &&
           c.AddType("TBytes", "Array of Byte;") &&
           c.AddFunction("procedure Print(const S: String);") &&
           c.AddFunction("function HostAdd(A, B: Integer): Integer;") &&
           c.AddFunction("procedure AddByte(var Packet: TBytes; Value: Byte);") &&
           c.AddFunction("function MakeRef(Kind: Integer; Index: Cardinal): TRef;") &&
           c.AddVariable("PARAMETER1", "String");
  }
  return false;
}

}  // namespace veyrune::pascal::fuzzing
