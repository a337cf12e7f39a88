// korvo_naming: lists and changes the bindings of any naming service.
//
// The service is the reference given with --url (IOR:, corbaloc: or
// corbaname:), else the initial reference "NameService": -ORBInitRef,
// -ORBDefaultInitRef, the configuration file, -ORBInitialHost/-ORBInitialPort.
// Names are written a/b.kind/c. Exit status 0 on success, 1 when the
// service refuses or cannot be reached (the message names the reason), 2 for
// usage errors.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvoORB/CORBA.h"
#include "korvoORB/cos_naming.h"
#include "korvoORB/name_text.h"
#include "korvoORB/version.h"

namespace {

using CosNaming::NamingContext;
using CosNaming::NamingContext_ptr;
using CosNaming::NamingContext_var;

const char kUsage[] =
    "usage: korvo_naming [-ORB options] [--url REFERENCE] COMMAND [ARGUMENTS]\n"
    "commands:\n"
    "  list [-r] [NAME]   the bindings of the root context or of context NAME;\n"
    "                     -r descends into every context bound below it\n"
    "  resolve NAME       print the reference bound to NAME\n"
    "  bind NAME REF      bind REF (IOR:, corbaloc: or corbaname:) to NAME\n"
    "  rebind NAME REF    bind REF to NAME, replacing an earlier binding\n"
    "  bindctx NAME REF   bind the naming context REF (of this or another service)\n"
    "                     to NAME as a context, so that names resolve through it\n"
    "  rebindctx NAME REF the same, replacing an earlier binding\n"
    "  unbind NAME        remove the binding of NAME\n"
    "  mkctx NAME         make a new context bound to NAME\n"
    "  rmctx NAME         destroy the empty context bound to NAME and unbind it\n"
    "NAME is written a/b.kind/c ('\\' escapes '/', '.' and '\\').\n"
    "The naming service is REFERENCE, else the initial reference NameService\n"
    "(-ORBInitRef NameService=URL, -ORBDefaultInitRef, KORVOORB_CONFIG,\n"
    "-ORBInitialHost and -ORBInitialPort).\n"
    "korvo_naming --help | -h | --version: this text, the version.\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Bounds of list: bindings asked for per call, contexts descended into.
constexpr CORBA::ULong kBatch = 100;
// Depth 0 is the context the listing starts from, so levels 0 to 31 are printed. The bound limits
// nesting, not the number of contexts.
constexpr int kMaxDepth = 32;

// Marks mistakes in the command line, which main() turns into the usage message and status 2. It
// does not derive from std::exception, so it needs its own handler.
class usageError {
 public:
  explicit usageError(std::string why) : pd_why(std::move(why)) {}
  const std::string& why() const { return pd_why; }

 private:
  std::string pd_why;
};

// The final return serves a value outside the three reasons, such as one cast from a number.
const char* reasonName(NamingContext::NotFoundReason why) {
  switch (why) {
    case NamingContext::missing_node:
      return "missing_node";
    case NamingContext::not_context:
      return "not_context";
    case NamingContext::not_object:
      return "not_object";
  }
  return "unknown reason";
}

// The String_var owns the characters that nameToString() returns; they are copied into the result
// before it frees them.
std::string textOf(const CosNaming::Name& name) {
  CORBA::String_var text = korvoORB::nameToString(name);
  return text.in();
}

// The caller owns the returned Name, which is why the callers put it in a unique_ptr. A name that
// does not parse is the user's mistake and becomes a usageError; InvalidName raised by the service
// itself reaches main() and gives status 1.
CosNaming::Name* nameOf(const std::string& text) {
  try {
    return korvoORB::stringToName(text.c_str());
  } catch (const NamingContext::InvalidName&) {
    throw usageError("invalid name '" + text + "'");
  }
}

// One binding as listed: its name as text, which listTree() parses again to resolve it, and
// whether it is bound as a context.
struct Entry {
  std::string name;
  bool context;
};

// Collects all bindings of ctx before anything is printed, because they are sorted by name; the
// order in which the service delivers them does not show.
std::vector<Entry> entriesOf(NamingContext_ptr ctx) {
  CosNaming::BindingList_var list;
  CosNaming::BindingIterator_var it;
  // The service returns up to kBatch bindings in list and hands out an iterator for the rest; the
  // iterator is nil when there is no rest.
  ctx->list(kBatch, list, it);
  std::vector<Entry> out;
  auto take = [&out](const CosNaming::BindingList& bl) {
    for (CORBA::ULong i = 0; i < bl.length(); ++i)
      out.push_back({textOf(bl[i].binding_name), bl[i].binding_type == CosNaming::ncontext});
  };
  take(list.in());
  if (!CORBA::is_nil(it)) {
    // Every call returns at least one binding or ends the loop, so the
    // count bounds it; a service that never ends is cut off there.
    for (int calls = 0; calls < 1000000; ++calls) {
      CosNaming::BindingList_var more;
      const bool again = it->next_n(kBatch, more);
      // Taken before the result is tested, so that bindings delivered along with a false result
      // are not lost.
      take(more.in());
      if (!again || more->length() == 0) break;
    }
    // The iterator is an object in the service, and releasing the reference here would not remove
    // it there.
    it->destroy();
  }
  std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

// Prints the bindings of ctx, each level indented by two more blanks, and descends when recursive
// is set. seen holds the stringified references of the contexts met so far and is shared by the
// whole recursion; the caller must enter the starting context itself.
void listTree(CORBA::ORB_ptr orb, NamingContext_ptr ctx, bool recursive, int depth, std::set<std::string>& seen) {
  const std::string indent(static_cast<std::size_t>(2 * depth), ' ');
  for (const Entry& e : entriesOf(ctx)) {
    std::cout << indent << e.name << (e.context ? "  [context]" : "  [object]");
    // Without a descent the line ends here. For a context to descend into it stays open, so that a
    // remark can still be added.
    if (!e.context || !recursive) {
      std::cout << "\n";
      continue;
    }
    std::unique_ptr<CosNaming::Name> n(nameOf(e.name));
    CORBA::Object_var obj = ctx->resolve(*n);
    CORBA::String_var ior = orb->object_to_string(obj);
    // Naming contexts can form a graph with cycles, and this test ends them: a context bound
    // inside itself prints "(listed above)". It compares text, so a context that shows up under
    // differing references passes as new; the depth limit then stops the descent.
    if (!seen.insert(ior.in()).second) {
      std::cout << " (listed above)\n";
      continue;
    }
    if (depth + 1 >= kMaxDepth) {
      std::cout << " (deeper than " << kMaxDepth << " levels, not listed)\n";
      continue;
    }
    std::cout << "\n";
    NamingContext_var sub = NamingContext::_narrow(obj);
    // Bound as a context but not one when asked: its line is printed and nothing is listed below
    // it.
    if (CORBA::is_nil(sub)) continue;
    listTree(orb, sub, recursive, depth + 1, seen);
  }
}

// Returns the context to start from, owned by the caller. An empty url stands for "no --url given"
// and selects the initial reference.
NamingContext_ptr rootContext(CORBA::ORB_ptr orb, const std::string& url) {
  CORBA::Object_var obj =
      url.empty() ? orb->resolve_initial_references("NameService") : orb->string_to_object(url.c_str());
  NamingContext_var ctx = NamingContext::_narrow(obj);
  // A thrown std::string is this tool's own failure message; main() prints it after the command
  // and returns 1.
  if (CORBA::is_nil(ctx)) throw std::string("the naming service reference is not a naming context");
  return ctx._retn();
}

// Gives the caller a reference of its own to release. Nil is refused here, so bind and bindctx do
// not go on with a reference to no object.
CORBA::Object_ptr referenceOf(CORBA::ORB_ptr orb, const std::string& text) {
  CORBA::Object_var obj = orb->string_to_object(text.c_str());
  if (CORBA::is_nil(obj)) throw std::string("the reference '" + text + "' is nil");
  return obj._retn();
}

// n counts the command too: need(args, 3, "bind") wants two more and says "bind takes 2
// arguments".
void need(const std::vector<std::string>& args, std::size_t n, const char* command) {
  if (args.size() != n) throw usageError(std::string(command) + " takes " + std::to_string(n - 1) + " argument" +
                                         (n == 2 ? "" : "s"));
}

// Carries out the one command in args[0], so args must not be empty. Success returns 0 and
// failures leave as exceptions for main() to word. Apart from list, the commands check their
// arguments' number and the name before asking for the root, so such mistakes are reported without
// reaching the service.
int run(CORBA::ORB_ptr orb, const std::string& url, const std::vector<std::string>& args) {
  const std::string& command = args[0];
  NamingContext_var root;
  // Finds the root on first use and keeps it for later calls, which rmctx relies on to look up
  // only once. The pointer still belongs to root and must not be released by the caller.
  auto theRoot = [&]() -> NamingContext_ptr {
    if (CORBA::is_nil(root)) root = rootContext(orb, url);
    return root;
  };

  if (command == "list") {
    bool recursive = false;
    std::string start;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "-r")
        recursive = true;
      else if (start.empty() && args[i][0] != '-')
        start = args[i];
      else
        throw usageError("list takes [-r] [NAME]");
    }
    // Duplicated because ctx and root each release what they hold; sharing one reference would
    // release it twice.
    NamingContext_var ctx = NamingContext::_duplicate(theRoot());
    if (!start.empty()) {
      std::unique_ptr<CosNaming::Name> n(nameOf(start));
      CORBA::Object_var obj = ctx->resolve(*n);
      // The assignment releases the duplicate of the root held so far; NAME was resolved through
      // it just before.
      ctx = NamingContext::_narrow(obj);
      if (CORBA::is_nil(ctx)) throw std::string(start + " is not a context");
    }
    std::set<std::string> seen;
    CORBA::String_var self = orb->object_to_string(ctx);
    // Entered before the descent, so that a binding leading back to the starting context is
    // reported as listed above instead of being printed once more.
    seen.insert(self.in());
    listTree(orb, ctx, recursive, 0, seen);
    return 0;
  }
  if (command == "resolve") {
    need(args, 2, "resolve");
    std::unique_ptr<CosNaming::Name> n(nameOf(args[1]));
    CORBA::Object_var obj = theRoot()->resolve(*n);
    CORBA::String_var ior = orb->object_to_string(obj);
    std::cout << ior.in() << "\n";
    return 0;
  }
  if (command == "bind" || command == "rebind") {
    need(args, 3, command.c_str());
    std::unique_ptr<CosNaming::Name> n(nameOf(args[1]));
    // Bound as it is: the object is not contacted.
    CORBA::Object_var obj = referenceOf(orb, args[2]);
    // bind fails with AlreadyBound when the name is taken, while rebind replaces the binding.
    if (command == "bind")
      theRoot()->bind(*n, obj);
    else
      theRoot()->rebind(*n, obj);
    return 0;
  }
  if (command == "bindctx" || command == "rebindctx") {
    need(args, 3, command.c_str());
    std::unique_ptr<CosNaming::Name> n(nameOf(args[1]));
    CORBA::Object_var obj = referenceOf(orb, args[2]);
    // Unlike bind, this needs a reference that narrows to a naming context, since later names are
    // to be resolved through it.
    NamingContext_var ctx = NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx)) throw std::string("the reference is not a naming context");
    if (command == "bindctx")
      theRoot()->bind_context(*n, ctx);
    else
      theRoot()->rebind_context(*n, ctx);
    return 0;
  }
  if (command == "unbind") {
    need(args, 2, "unbind");
    std::unique_ptr<CosNaming::Name> n(nameOf(args[1]));
    // Removes only the name; an object or context bound to it goes on existing in its server.
    theRoot()->unbind(*n);
    return 0;
  }
  if (command == "mkctx") {
    need(args, 2, "mkctx");
    std::unique_ptr<CosNaming::Name> n(nameOf(args[1]));
    // The new context comes back as a reference that the caller must release; made does so, and
    // nothing is printed.
    NamingContext_var made = theRoot()->bind_new_context(*n);
    return 0;
  }
  if (command == "rmctx") {
    need(args, 2, "rmctx");
    std::unique_ptr<CosNaming::Name> n(nameOf(args[1]));
    CORBA::Object_var obj = theRoot()->resolve(*n);
    NamingContext_var ctx = NamingContext::_narrow(obj);
    if (CORBA::is_nil(ctx)) throw std::string(args[1] + " is not a context");
    // Destroyed before it is unbound: if the context still has bindings, NotEmpty is thrown here
    // and its name stays. The other order would leave a context that refuses destruction without a
    // name to reach it by.
    ctx->destroy();
    theRoot()->unbind(*n);
    return 0;
  }
  throw usageError("unknown argument '" + command + "'");
}

}  // namespace

int main(int argc, char** argv) {
  CORBA::ORB_ptr orb;
  try {
    // Runs before any argument is looked at, as it strips the -ORB options from argc and argv;
    // even --help needs it to succeed.
    orb = CORBA::ORB_init(argc, argv, "korvoORB2");
  } catch (const CORBA::SystemException& e) {
    if (korvoORB::initFailedOnArguments()) {
      std::cerr << "korvo_naming: " << e._info() << " (try 'korvo_naming --help')" << std::endl;
      return 2;
    }
    std::cerr << "korvo_naming: cannot start the runtime: " << e << std::endl;
    return 1;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  auto usage = [](const std::string& why) {
    std::cerr << "korvo_naming: " << why << " (try 'korvo_naming --help')" << std::endl;
    return 2;
  };
  std::string url;
  // Recognised only as the first argument. The option and its value are erased, so that args[0] is
  // the command from here on.
  if (!args.empty() && args[0] == "--url") {
    if (args.size() < 2) return usage("--url needs a reference");
    url = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage("no command given");
  if (args[0] == "--help" || args[0] == "-h") {
    std::cout << kUsage;
    return 0;
  }
  if (args[0] == "--version") {
    std::cout << "korvo_naming " << KORVOORB_VERSION << std::endl;
    return 0;
  }

  // The command and its first argument, put in front of the messages below, such as "bind a/b".
  const std::string what = args.size() > 1 ? args[0] + " " + args[1] : args[0];
  // The handlers go from the particular to the general: the NamingContext exceptions derive from
  // CORBA::Exception and would never reach their own messages if its handler came first.
  try {
    return run(orb, url, args);
  } catch (const usageError& e) {
    // The only handler that returns 2; the others fall through to the return of 1 at the end.
    return usage(e.why());
  } catch (const NamingContext::NotFound& e) {
    std::cerr << "korvo_naming: " << what << ": not found (" << reasonName(e.why) << ")";
    // The part of the name that the service could not resolve, which shows where in a path such as
    // a/b/c it stopped.
    if (e.rest_of_name.length()) std::cerr << ", unresolved: " << textOf(e.rest_of_name);
    std::cerr << std::endl;
  } catch (const NamingContext::AlreadyBound&) {
    std::cerr << "korvo_naming: " << what << ": the name is bound already (AlreadyBound)" << std::endl;
  } catch (const NamingContext::NotEmpty&) {
    std::cerr << "korvo_naming: " << what << ": the context is not empty (NotEmpty)" << std::endl;
  } catch (const NamingContext::CannotProceed& e) {
    std::cerr << "korvo_naming: " << what << ": the service cannot proceed (CannotProceed)";
    if (e.rest_of_name.length()) std::cerr << ", unresolved: " << textOf(e.rest_of_name);
    std::cerr << std::endl;
  } catch (const NamingContext::InvalidName&) {
    std::cerr << "korvo_naming: " << what << ": the service refuses the name (InvalidName)" << std::endl;
  } catch (const CORBA::ORB::InvalidName&) {
    // Raised by resolve_initial_references() and thus without --url; it is a type apart from
    // NamingContext::InvalidName, which concerns a name within the service.
    std::cerr << "korvo_naming: no initial reference NameService (CORBA::ORB::InvalidName)" << std::endl;
  } catch (const CORBA::Exception& e) {
    std::cerr << "korvo_naming: " << what << ": " << e << std::endl;
  } catch (const std::string& why) {
    std::cerr << "korvo_naming: " << what << ": " << why << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "korvo_naming: " << what << ": " << e.what() << std::endl;
  }
  return 1;
}
