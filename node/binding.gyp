{
  "targets": [{
    "target_name": "acctoken",
    "sources": ["binding.cpp"],
    "include_dirs": ["<!(node -p \"require('node-addon-api').include_dir\")",
                     "<!@(pkg-config --cflags-only-I libacctoken | sed 's/-I//g')"],
    "cflags_cc": ["-std=c++17", "-fvisibility=hidden"],
    "libraries": ["<!(pkg-config --variable=libdir libacctoken)/libacctoken.a",
                  "-Wl,--exclude-libs,ALL", "-Wl,-z,relro,-z,now",
                  "-Wl,--version-script=<(module_root_dir)/acctoken.map"]
  }]
}
