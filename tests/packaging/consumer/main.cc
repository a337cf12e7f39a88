// Initialises the ORB of an installed runtime with a few options and checks
// that they were taken out of the argument vector.
#include <korvoORB/CORBA.h>

#include <cstdio>
#include <cstring>

int main() {
  char prog[] = "consumer";
  char trace[] = "-ORBtraceLevel";
  char level[] = "0";
  char file[] = "input.txt";
  char* argv[] = {prog, trace, level, file, nullptr};
  int argc = 4;
  try {
    CORBA::ORB_ptr orb = CORBA::ORB_init(argc, argv, "korvoORB2");
    if (CORBA::is_nil(orb) || argc != 2 || std::strcmp(argv[1], "input.txt") != 0 || korvoORB::traceLevel != 0) {
      std::fprintf(stderr, "consumer: unexpected result of CORBA::ORB_init\n");
      return 1;
    }
  } catch (const CORBA::SystemException& e) {
    std::fprintf(stderr, "consumer: CORBA::ORB_init raised %s\n", e.NP_RepositoryId());
    return 1;
  }
  std::printf("consumer: %s ok\n", _korvoORB_2_6);
  return 0;
}
