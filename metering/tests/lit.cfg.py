# The pass's IR tests, run by LLVM's lit: each test is the RUN: lines it
# carries. The build passes the plugin, LLVM's tool directory and where lit
# may write its temporary files.
import os

import lit.formats

config.name = "metering-pass"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".ll"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = lit_config.params["exec_root"]
config.substitutions.append(("%metering_pass", lit_config.params["metering_pass"]))
# opt, FileCheck, not and split-file come from LLVM's own tool directory.
config.environment["PATH"] = os.pathsep.join([lit_config.params["llvm_bindir"], os.environ["PATH"]])
