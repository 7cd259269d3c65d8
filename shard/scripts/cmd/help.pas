{ #help, or #help <command>: what the shard's commands do. PARAMETER1 is
  the index of the player who asked, PARAMETER2 what followed the command. }
uses Basic, Vrel, PrimitiveVrel;

{ The first keyword after the uses clause must not be inside a routine:
  the shared declarations are put in front of it. }
const
  CommandList = '#help, #go, #add, #remove';

var
  Topic: String;

begin
  Topic := LowerCase(GetSubString(Trim(PARAMETER2), 1));
  if (Topic <> '') and (Topic[1] = '#') then
    Delete(Topic, 1, 1);
  if Topic = '' then
  begin
    Tell(PARAMETER1, 'Commands of ' + ShardName + ': ' + CommandList + '.');
    Tell(PARAMETER1, 'Type #help <command> to learn what one does.');
  end
  else if Topic = 'help' then
    Tell(PARAMETER1, '#help lists the commands; #help <command> says what one does.')
  else if Topic = 'go' then
    Tell(PARAMETER1, '#go <x> <y> takes you to that place of the map (privileged players only).')
  else if Topic = 'add' then
    Tell(PARAMETER1, '#add item <type> or #add npc <type> makes one in front of you (privileged players only).')
  else if Topic = 'remove' then
    Tell(PARAMETER1, '#remove deletes the NPC or item in front of you (privileged players only).')
  else
    Tell(PARAMETER1, 'There is no command #' + Topic + '.');
end.
