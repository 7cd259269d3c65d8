{ #help, or #help <command>: what the shard's commands do. PARAMETER1 is
  the index of the player who asked, PARAMETER2 what followed the command. }
uses Basic, Vrel, PrimitiveVrel;

{ The first keyword after the uses clause must not be inside a routine:
  the shared declarations are put in front of it. }
const
  CommandList = '#help, #where, #who, #emote; for privileged players #go, #add, #remove, #hide, #show, #save, #kick';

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
  else if Topic = 'where' then
    Tell(PARAMETER1, '#where tells where you stand.')
  else if Topic = 'who' then
    Tell(PARAMETER1, '#who lists the players online with their IDs.')
  else if Topic = 'emote' then
    Tell(PARAMETER1, '#emote <text> shows *you text* above you to everyone around.')
  else if (Topic = 'hide') or (Topic = 'show') then
    Tell(PARAMETER1, '#hide hides you from the others, #show shows you again (privileged players only).')
  else if Topic = 'save' then
    Tell(PARAMETER1, '#save writes the world to its files now (privileged players only).')
  else if Topic = 'kick' then
    Tell(PARAMETER1, '#kick <id> disconnects the online player with that ID (privileged players only).')
  else
    Tell(PARAMETER1, 'There is no command #' + Topic + '.');
end.
