// Forward declarations of the platform layer's types, for headers that only name them.
#pragma once

namespace lumo::platform {

class Analytics;
class DataFolder;
class Desktop;
class GlobalHotkeys;
class File;
class FileLock;
class ProjectDir;
class RequestQueue;
class ShellServices;
class TurnRegistry;
class Vault;
struct MonitorInfo;
struct NativeWindow;
struct Settings;
enum class DirAccess;
enum class Durability;
enum class JsonShape;
enum class PathStyle;

}  // namespace lumo::platform
