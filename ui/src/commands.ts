// The native commands as the page and the host agree on them: for each command, the argument object
// the host decodes (member names and types, in the host's decoding order) and the answer it
// resolves with. invoke() takes its types from here. A test holds this map against the host's own
// argument tables and record fields (tests/host/command_contract_check.mjs).
//
// run_installation streams ProgressUpdate records on onProgress: taskId, status, progress and log,
// then `download`, the optional byte figures of the CC-switch download (DownloadFigures:
// receivedBytes, totalBytes or null, bytesPerSecond), null on every record that is not about a
// download under way. A record without the member is read as null.
import type { Channel } from './bridge';
import type { ApiValidationResult, ProgressUpdate, SystemInfo } from './wizard';

export interface Commands {
  get_system_info: { args: Record<string, never>; result: SystemInfo };
  validate_api_key: { args: { apiKey: string }; result: ApiValidationResult };
  test_connection: { args: { endpoint: string; apiKey: string }; result: boolean };
  run_installation: {
    args: {
      apiKey: string;
      apiEndpoint: string;
      installCodex: boolean;
      installCcswitch: boolean;
      installPath: string;
      onProgress: Channel<ProgressUpdate>;
    };
    result: true;
  };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]['args'];
export type CommandResult<C extends CommandName> = Commands[C]['result'];
