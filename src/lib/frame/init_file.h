// korvo::initFile reads the runtime's configuration once, during start-up,
// from the text file named by KORVOORB_CONFIG (this platform has no registry:
// without the variable there is no configuration).
//
// The gatekeeper file names are stored as soon as their entries are read
// (korvoORB::gateKeeper::setAllowFile/setDenyFile). The naming service and the
// bootstrap agent are applied only after the last entry has been read, through
// a korvo::configTarget, so a configuration error leaves them untouched. The
// target is the one seam between this reader and the initial-reference store:
// the start-up sequence passes one that converts the reference and fills the
// store; tests pass their own.
//
// An initFile is built, used once and destroyed by one thread; no lock.
#ifndef KORVO_FRAME_INIT_FILE_H
#define KORVO_FRAME_INIT_FILE_H

#include <cstddef>
#include <string>

#include "korvoORB/basetypes.h"
#include "korvoORB/string.h"

namespace korvo {

// What the configuration does outside this reader.
class configTarget {
 public:
  virtual ~configTarget() = default;

  // Validates a NAMESERVICE value: true when the text is a reference to a
  // naming context (stringToObject, then the object's face for
  // "IDL:omg.org/CosNaming/NamingContext:1.0"). False, or a CORBA::MARSHAL,
  // makes the entry an invalid reference; any other exception passes through
  // the reader unchanged. Called at most once per configuration.
  virtual bool checkNameService(const char* ior) = 0;

  // Called after the last entry with the very text checkNameService accepted,
  // so an implementation may keep the object it made there or convert again.
  // It sets the initial reference "NameService".
  virtual void setNameService(const char* ior) = 0;

  // Called after the last entry when there was no NAMESERVICE but an
  // ORBInitialHost: the store is to use the bootstrap agent at host:port.
  virtual void useBootstrapAgent(const char* host, CORBA::UShort port) = 0;
};

class initFile {
 public:
  explicit initFile(configTarget& target);
  ~initFile();
  initFile(const initFile&) = delete;
  initFile& operator=(const initFile&) = delete;

  // Reads and applies the whole configuration. Raises CORBA::INITIALIZE
  // (0, COMPLETED_NO) on a configuration error, after logging it at level 1.
  void initialize();

  // Loads the file as the text to read: 0 when read, -1 when there is no
  // usable file (missing or not a regular file, logged at level 2; cannot be
  // opened or read, not logged). A file larger than maxConfigFileSize is a
  // configuration error (level 1, CORBA::INITIALIZE).
  int read_file(const char* path);

  // Loads text from memory instead of a file; read_file ends here too.
  void read_buffer(const char* data, std::size_t length);

  // Reads every entry of the loaded text and applies it (the part of
  // initialize after the file has been read).
  void applyEntries();

  // The next entry of the loaded text: 1 with its name and value, 0 at the
  // end. A malformed entry, or a NUL octet anywhere in the text, raises
  // through the reporters below.
  int getnextentry(CORBA::String_var& name, CORBA::String_var& value);

  // Each logs its message at level 1 and raises CORBA::INITIALIZE.
  [[noreturn]] static void multerr(const char* name);
  [[noreturn]] static void dataerr(const char* name);
  [[noreturn]] static void parseerr();
  [[noreturn]] static void invref(const char* name);
  [[noreturn]] static void formaterr(const char* name);
  // Registry only, which this platform lacks: logs at level 1, raises nothing.
  static void noValsFound();

 private:
  configTarget& pd_target;
  std::string pd_buffer;   // the whole text
  std::size_t pd_pos = 0;  // reading position in pd_buffer
};

}  // namespace korvo

#endif  // KORVO_FRAME_INIT_FILE_H
