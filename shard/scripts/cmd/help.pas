{ #help, or #help <command>: what the shard's commands do. PARAMETER1 is
  the index of the player who asked, PARAMETER2 what followed the command.

  Scripts cannot send a player a message yet, so Tell writes the answer on
  the console, addressed to the player. Once they can, only Tell changes. }
uses Basic, Vrel, PrimitiveVrel;

{ The first keyword after the uses clause must not be inside a routine:
  the shared declarations are put in front of it. }
const
  CommandList = '#help';

var
  Topic: String;

procedure Tell(Text: String);
begin
  PrintServerMessage('To player ' + PARAMETER1 + ': ' + Text);
end;

begin
  Topic := LowerCase(GetSubString(Trim(PARAMETER2), 1));
  if (Topic <> '') and (Topic[1] = '#') then
    Delete(Topic, 1, 1);
  if Topic = '' then
  begin
    Tell('Commands of ' + ShardName + ': ' + CommandList + '.');
    Tell('Type #help <command> to learn what one does.');
  end
  else if Topic = 'help' then
    Tell('#help lists the commands; #help <command> says what one does.')
  else
    Tell('There is no command #' + Topic + '.');
end.
