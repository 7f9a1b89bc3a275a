'use strict';
// Builds the addon at install with node-gyp against this Node's own headers,
// which Node's packages install beside it: no headers are downloaded.
const { execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const nodedir = path.resolve(process.execPath, '..', '..');
if (!fs.existsSync(path.join(nodedir, 'include', 'node', 'node_api.h'))) {
  console.error(`acctoken: no Node headers under ${nodedir}/include/node`);
  process.exit(1);
}
// npm names the node-gyp it carries; outside npm, the one beside it.
const gyp = process.env.npm_config_node_gyp ||
  path.join(nodedir, 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js');
execFileSync(process.execPath, [gyp, 'rebuild', `--nodedir=${nodedir}`], { stdio: 'inherit' });
