// Forward declarations of the base kit's types, for headers that only name them.
#pragma once

namespace lumo::base {

class Clock;
class Error;
class JsonReader;
class Logger;
class Regex;
class Runtime;
template <class T>
class Channel;
template <class T>
class Result;

}  // namespace lumo::base
